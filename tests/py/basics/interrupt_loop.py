# exp: by hand (interrupted by the test runner)
# sigint-after: looping
# Ctrl-C stops a tight loop: its backward jump is a check point.
try:
    print("looping")
    while True:
        pass
except KeyboardInterrupt as e:
    print("caught", type(e).__name__, e.args)
print("looping")
i = 0
while True:
    i += 1
