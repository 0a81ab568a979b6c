# exp: by hand
# Index normalisation, subscription by role and lengths: results and the
# exception each failure raises.
def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)

l = [10, 20, 30, 40, 50]
t = (1, 2, 3)
print(l[0], l[-1], l[-5], t[-3], "abc"[-1], b"xyz"[1])
print(l[-100:100], l[100:], l[:-100], l[-2:], t[1:100], "hello"[-100:2])
attempt(lambda: l[5])
attempt(lambda: l[-6])
attempt(lambda: t[3])
attempt(lambda: l["0"])
attempt(lambda: l[1.0])
attempt(lambda: l[None])
attempt(lambda: l[True])
attempt(lambda: len(5))
attempt(lambda: len(None))
attempt(lambda: (5)[0])
attempt(lambda: None[0])

def store():
    x = 5
    x[0] = 1

def delete():
    x = 5
    del x[0]

attempt(store)
attempt(delete)

class Seq:
    def __len__(self):
        return 3
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * i

print(list(Seq()), len(Seq()), bool(Seq()))
print(id(l) == id(l), id(1) == id(1), id(None) == id(None))
