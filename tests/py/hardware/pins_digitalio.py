# Pin names, the microcontroller module and digitalio on an unwired board.
import board
import digitalio
import microcontroller

print(repr(board.LED), repr(board.GP0), repr(board.A0), repr(microcontroller.pin.P_23), repr(board.GP26))
print(board.board_id, board.LED is microcontroller.pin.P_25, board.GP26_A0 is board.A0)
print(len(microcontroller.pin.__dict__) if hasattr(microcontroller.pin, "__dict__") else "no dict")
print(microcontroller.cpu.frequency, microcontroller.cpu.voltage, microcontroller.cpu.temperature)
print(microcontroller.cpu.reset_reason, type(microcontroller.cpu.uid), len(microcontroller.cpu.uid))
print(microcontroller.watchdog, microcontroller.RunMode.NORMAL, microcontroller.ResetReason.WATCHDOG)
for m in (digitalio.Direction.INPUT, digitalio.Direction.OUTPUT, digitalio.DriveMode.PUSH_PULL,
          digitalio.DriveMode.OPEN_DRAIN, digitalio.Pull.UP, digitalio.Pull.DOWN):
    print(m)

# Pulls decide an unconnected input's level.
with digitalio.DigitalInOut(board.GP3) as d:
    print(d.direction, d.pull)
    for pull in (digitalio.Pull.UP, digitalio.Pull.DOWN, None):
        d.switch_to_input(pull=pull)
        print(pull, d.pull, d.value)
    # Output state and its properties.
    d.switch_to_output(True)
    print(d.direction, d.value, d.drive_mode)
    d.drive_mode = digitalio.DriveMode.OPEN_DRAIN
    print(d.drive_mode, d.value)
    d.value = 0
    print(d.value)
    d.direction = digitalio.Direction.INPUT
    print(d.direction, d.pull)

# Wrong-direction access, bad arguments, pins in use.
d = digitalio.DigitalInOut(board.GP4)
def attempt(what, fn):
    try:
        fn()
        print(what, "ok")
    except Exception as e:
        print(what, type(e).__name__, e)

def set_value():
    d.value = True
def set_pull_bad():
    d.pull = 3
def get_drive_mode():
    return d.drive_mode
def set_direction_bad():
    d.direction = 1
attempt("value on input", set_value)
attempt("drive_mode on input", get_drive_mode)
attempt("bad pull", set_pull_bad)
attempt("bad direction", set_direction_bad)
attempt("switch_to_input bad", lambda: d.switch_to_input(pull="up"))
attempt("pin in use", lambda: digitalio.DigitalInOut(board.GP4))
attempt("LED in use by other name", lambda: (digitalio.DigitalInOut(board.LED), digitalio.DigitalInOut(microcontroller.pin.P_25)))
attempt("not a pin", lambda: digitalio.DigitalInOut(4))
attempt("no args", lambda: digitalio.DigitalInOut())
d.switch_to_output()
attempt("pull on output", lambda: d.pull)

# After deinit every member but deinit raises; the pin is free again.
d.deinit()
d.deinit()
for name in ("value", "direction", "pull", "drive_mode"):
    attempt(name + " after deinit", lambda: getattr(d, name))
attempt("switch after deinit", lambda: d.switch_to_output())
attempt("enter after deinit", lambda: d.__enter__())
attempt("pin free again", lambda: digitalio.DigitalInOut(board.GP4).deinit())

# microcontroller functions.
microcontroller.delay_us(100)
microcontroller.delay_us(0)
attempt("on_next_reset bad", lambda: microcontroller.on_next_reset(1))
microcontroller.on_next_reset(microcontroller.RunMode.NORMAL)
microcontroller.disable_interrupts()
microcontroller.disable_interrupts()
microcontroller.enable_interrupts()
microcontroller.enable_interrupts()
print("done")
