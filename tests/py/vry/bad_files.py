# Compiled module files that must be refused when imported, each with the
# ValueError of its kind; a refused module is not left in sys.modules, so the
# next import tries the file again.
import os
import sys

CASES = [
    ("vry_foreign", b"V\x06\x03\x1f\x00\x00"),
    ("vry_old", b"K\x05\x03\x1f\x00\x00"),
    ("vry_machine", b"K\x06\x0f\x1f\x00\x00"),
    ("vry_empty", b""),
    ("vry_header_only", b"K\x06\x03\x1f"),
    ("vry_bad_tag", b"K\x06\x03\x1f\x01\x01\x0f\x0b"),
]

for name, data in CASES:
    with open(name + ".vry", "wb") as f:
        f.write(data)
    for attempt in range(2):
        try:
            __import__(name)
            print(name, "imported")
        except ValueError as e:
            print(name, attempt, e)
    print(name, name in sys.modules)
    os.remove(name + ".vry")

# Source is preferred when both forms of a module are present.
with open("vry_both.py", "w") as f:
    f.write("FORM = 'source'\n")
with open("vry_both.vry", "wb") as f:
    f.write(b"V")
import vry_both
print(vry_both.FORM, vry_both.__file__)
os.remove("vry_both.py")
os.remove("vry_both.vry")
