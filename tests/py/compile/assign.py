# Assignment targets of every form, augmented assignment and del.

a = b = c = [1]
print(a is b is c)

x, y = 1, 2
x, y = y, x
print(x, y)

(p, q), r = (1, 2), 3
[s, t] = "ab"
print(p, q, r, s, t)

first, *rest = range(5)
*init, last = [1, 2, 3]
h, *mid, tl = "abcde"
print(first, rest, init, last, h, mid, tl)
[] = ()
(single,) = [9]
print(single)

class O:
    pass
o = O()
o.attr = {}
o.attr["k"] = [0, 1]
o.attr["k"][1] = 5
print(o.attr)

# Chained assignment stores left to right.
order = []
class Rec:
    def __setitem__(self, k, v):
        order.append(k)
rec = Rec()
rec["first"] = rec["second"] = 0
print(order)

# Augmented assignment evaluates the target's parts once.
evals = []
def key(k):
    evals.append(k)
    return k
d = {"n": 1}
d[key("n")] += 10
lst = [1, 2, 3]
lst[key(1)] *= 7
o.count = 1
o.count -= 3
print(d, lst, o.count, evals)
n = 5
n //= 2; n **= 3; n %= 7; n <<= 2; n >>= 1; n |= 1; n ^= 3; n &= 6
print(n)
s = "ab"
s += "c"
s *= 2
print(s)
li = [1]
alias = li
li += [2]         # in place: the alias sees it
print(alias)

# del of subscripts, slices, attributes and several targets.
lst = list(range(6))
del lst[0], lst[-1]
del lst[1:3]
print(lst)
del o.count
print(hasattr(o, "count"))
v1 = v2 = 1
del (v1, v2)
print("v1" in globals(), "v2" in globals())
dd = {1: 1, 2: 2}
del dd[1]
print(dd)

# Walrus in expressions.
if (w := len("four")) > 3:
    print("w =", w)
print([y2 for v in range(5) if (y2 := v * v) > 4])

# for targets of every form.
for i, (j, k) in [(1, (2, 3))]:
    print(i, j, k)
for o.attr in [7]:
    pass
print(o.attr)
for lst[0] in [42]:
    pass
print(lst)

# Slices on the left.
z = list(range(8))
z[1:3] = ["a"]
z[3:] = []
print(z)
