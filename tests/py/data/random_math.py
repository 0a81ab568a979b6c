# random (the yasmarang generator and its seeding rules), math in single
# precision with its domain errors, and rainbowio.colorwheel.
import math
import rainbowio
import random

def draws(seed):
    random.seed(seed)
    return [random.getrandbits(32) for i in range(4)]

# A seed fixes the sequence; every seed is honoured, the generator's own
# initial pad value included; seeds are taken modulo 2**32.
for seed in [1, 0, 0xEDA4BABA, 2**32 + 1, -1, 2**64 - 1]:
    print(seed, draws(seed), draws(seed) == draws(seed))
print(draws(1) == draws(2**32 + 1), draws(-1) == draws(2**32 - 1), draws(1) != draws(2))

random.seed(7)
print([random.getrandbits(k) for k in [0, 1, 2, 8, 16, 31, 32]])
print([random.randrange(10) for i in range(10)])
print([random.randrange(3, 7) for i in range(10)])
print([random.randrange(-20, 20, 5) for i in range(10)])
print([random.randint(-1, 1) for i in range(10)])
print([random.choice("xyz") for i in range(6)], random.choice([None]), random.choice((5,)))
r = [random.random() for i in range(200)]
print(min(r) >= 0.0, max(r) < 1.0, len(set(r)) > 150)
u = [random.uniform(-3, 5) for i in range(200)]
print(min(u) >= -3.0, max(u) <= 5.0)
print(sorted(set(random.randrange(10, 0, -3) for i in range(200))))
print(sorted(set(random.randrange(0, 10, 4) for i in range(200))))
print(sorted(set(random.randint(5, 5) for i in range(20))))
print(random.randrange(-2**30, 2**30 - 1) in range(-2**30, 2**30 - 1), random.randrange(0, 2**31 - 1, 2**30) in (0, 2**30))

errors = [
    lambda: random.getrandbits(33), lambda: random.getrandbits(-1), lambda: random.randrange(0),
    lambda: random.randrange(-3), lambda: random.randrange(5, 5), lambda: random.randrange(6, 5),
    lambda: random.randrange(1, 10, 0), lambda: random.randrange(1, 10, -1), lambda: random.randrange(10, 1, 2),
    lambda: random.randint(3, 2), lambda: random.choice([]), lambda: random.choice(""),
    lambda: random.seed("s"), lambda: random.randrange(1.5),
]
for f in errors:
    try:
        print("no error", f())
    except Exception as e:
        print(type(e).__name__)

# math: single-precision results and the domain errors.
print(math.e, math.pi, type(math.pi).__name__)
print(math.sqrt(2), math.sqrt(0), math.sqrt(16), math.pow(2, 10), math.pow(2, 0.5), math.exp(1), math.exp(0))
print(math.log(1), math.log(math.e), math.log(8, 2), math.log(100, 10), math.log(0.5, 0.25))
print(math.sin(0), math.cos(0), math.tan(0), math.asin(1), math.acos(1), math.atan(1), math.atan2(1, -1))
print(math.fabs(-2.5), math.fabs(3), math.copysign(2, -0.0), math.copysign(-3, 1), math.fmod(7, 3), math.fmod(-7, 3))
print(math.degrees(math.pi), math.radians(180), math.degrees(1), math.radians(1))
print(math.frexp(8.0), math.frexp(0.0), math.frexp(-3.0), math.ldexp(0.75, 4), math.ldexp(1, -2))
print(math.modf(2.5), math.modf(-1.25), math.modf(3.0))
for x in [2.5, -2.5, 0.0, -0.5, 7, 1e20, -1e20]:
    print(x, math.floor(x), math.ceil(x), math.trunc(x), type(math.floor(x)).__name__)
inf = float("inf")
nan = float("nan")
for x in [1.0, -1.0, 0.0, inf, -inf, nan, 3.4e38]:
    print(x, math.isfinite(x), math.isinf(x), math.isnan(x))
for f in [lambda: math.sqrt(-1), lambda: math.sqrt(-inf), lambda: math.log(0), lambda: math.log(-1),
          lambda: math.log(8, 1), lambda: math.log(8, 0), lambda: math.log(8, -2), lambda: math.log(0, 2),
          lambda: math.floor(inf), lambda: math.ceil(-inf), lambda: math.trunc(nan), lambda: math.sqrt("4"),
          lambda: math.ldexp(1.0, 1.5)]:
    try:
        print("no error", f())
    except Exception as e:
        print(type(e).__name__)
# Outside the domain of the C functions without a check: NaN, no exception.
print(math.asin(2), math.acos(-2), math.pow(-8, 1 / 3))

# rainbowio.colorwheel: the three thirds of the wheel, wrapping at 256.
for pos in [0, 1, 42.5, 84, 85, 127, 169, 170, 200, 255, 256, 300, 341, -1, -85, 512.5, 1e6]:
    print(pos, "%06x" % rainbowio.colorwheel(pos))
print(rainbowio.colorwheel(256) == rainbowio.colorwheel(0), rainbowio.colorwheel(85 + 256 * 3) == 0x00FF00)
