#!/usr/bin/env python3
"""Prints the image's text, data and bss sizes and fails when the image does not
fit the code partition or its static RAM leaves the port allocator too little.

Usage: check_size.py --size arm-none-eabi-size kestrel-m33.elf"""
import argparse
import subprocess
import sys

CODE_PARTITION = 0x180000        # 1.5 MiB
RAM = 0x82000                    # 520 KB
PORT_REGION_MIN = 460 * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", default="arm-none-eabi-size")
    ap.add_argument("elf")
    a = ap.parse_args()
    print(subprocess.run([a.size, a.elf], capture_output=True, text=True, check=True).stdout, end="")
    out = subprocess.run([a.size, "-A", a.elf], capture_output=True, text=True, check=True).stdout
    sections = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1].isdigit():
            sections[parts[0]] = (int(parts[1]), int(parts[2]))
    flash = sum(size for name, (size, addr) in sections.items() if 0x10000000 <= addr < 0x10180000)
    data = sections.get(".data", (0, 0))[0]
    image = flash + data
    static_ram = sum(size for name, (size, addr) in sections.items() if 0x38000000 <= addr < 0x38000000 + RAM)
    bss = static_ram - data
    region = RAM - static_ram
    print("kestrel-m33: text %d, data %d, bss %d (incl. stack and C heap); image %d of %d bytes; "
          "static RAM %d, port allocator region %d bytes" % (flash, data, bss, image, CODE_PARTITION,
                                                              static_ram, region))
    ok = True
    if image > CODE_PARTITION:
        print("kestrel-m33: the image does not fit the 1.5 MiB code partition", file=sys.stderr)
        ok = False
    if region < PORT_REGION_MIN:
        print("kestrel-m33: static RAM leaves %d bytes for the port allocator, below %d" % (region, PORT_REGION_MIN),
              file=sys.stderr)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
