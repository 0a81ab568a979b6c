# Calendar conversion of the time module (valid 2000-2099 on this board).
import time

for secs in (946684800, 951827415, 1583020800, 1735689599, 4102444799):
    t = time.localtime(secs)
    print(tuple(t), time.mktime(t) == secs)
print(t.tm_year, t.tm_yday, t.tm_isdst)

# Out-of-range fields are normalised.
base = time.mktime((2020, 3, 1, 0, 0, 0, 0, 0, -1))
for fields in ((2020, 2, 30, 0, 0, 0), (2020, 3, 0, 24, 0, 0), (2019, 15, 1, 0, 0, 0), (2020, 2, 29, 23, 59, 60)):
    print(fields, time.mktime(fields + (0, 0, -1)) - base)

print(time.struct_time((2001, 2, 3, 4, 5, 6, 0, 34, -1)).tm_mday)
for bad in (lambda: time.localtime(946684799), lambda: time.localtime(), lambda: time.time(),
            lambda: time.mktime((1999, 1, 1, 0, 0, 0, 0, 0, 0)), lambda: time.mktime((2000, 1, 1)),
            lambda: time.mktime([2000, 1, 1, 0, 0, 0, 0, 0, 0]), lambda: time.struct_time((1, 2)),
            lambda: time.sleep(-1)):
    try:
        bad()
    except Exception as e:
        print(type(e).__name__)

# Sleeps and the monotonic clocks.
t0 = time.monotonic_ns()
m0 = time.monotonic()
time.sleep(0.02)
time.sleep(0.0004)
print(time.monotonic_ns() - t0 >= 20000000, time.monotonic() >= m0)
