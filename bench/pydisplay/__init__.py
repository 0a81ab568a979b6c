"""A pure-Python model of the display stack, for running the display
benchmarks under CPython, which has none.

It models only what those programs use, with the firmware's rules for what
a refresh redraws, so that both interpreters render the same rectangles of
the same scene and end with the same bytes:

- displayio: Bitmap, Palette, Group (position and scale), TileGrid (tiles
  cut from one bitmap, no flips, transposition or wrap-around origin);
- framebufferio: FramebufferDisplay over an object with width, height,
  buffer and swapbuffers(dirty_rows), 16-bit RGB565 pixels, low byte first;
- vectorio: Circle, Rectangle and Polygon;
- bitmaptools: draw_line and boundary_fill;
- bitmapfilter: morph (convolution) and blend through a 4096-byte table.

No transparency, dithering or rotation. Import it as
`from pydisplay import displayio, framebufferio, vectorio`.
"""
