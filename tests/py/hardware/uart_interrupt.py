# sigint-after: waiting
# A read of the board UART without a time-out ends when the user interrupts.
import board

u = board.UART()
print(u.timeout)
u.timeout = 0
print(u.read(4), u.in_waiting)
u.timeout = None
try:
    print("waiting")
    u.read(1)
    print("read returned")
except KeyboardInterrupt:
    print("interrupted")
