# SystemExit ends the program with its code; finally blocks still run.
import sys

try:
    print("start")
    sys.exit(3)
finally:
    print("finally runs on the way out")
print("not reached")
