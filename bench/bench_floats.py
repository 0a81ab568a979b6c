# Floating-point arithmetic. Kestrel's floats are single precision, so points
# near the set's boundary may count differently: the check allows for that.
def mandel(w, h, iters):
    inside = 0
    for py in range(h):
        y0 = py * 2.0 / h - 1.0
        for px in range(w):
            x0 = px * 3.0 / w - 2.0
            x = y = 0.0
            n = 0
            while n < iters and x * x + y * y < 4.0:
                x, y = x * x - y * y + x0, 2.0 * x * y + y0
                n += 1
            if n == iters:
                inside += 1
    return inside


r = mandel(240, 160, 200)
print("inside ok" if 9600 <= r <= 10000 else r)
