# exp: by hand
# traceback.print_exception / format_exception and the warnings filter.
import traceback, warnings, io

def fail():
    raise ValueError("bad value")

try:
    fail()
except ValueError as e:
    err = e

out = traceback.format_exception(err)
print(type(out).__name__, len(out))
print(out[0], end="")
traceback.print_exception(err)
traceback.print_exception(err, limit=0)
traceback.print_exception(err, tb=err.__traceback__, limit=0)
traceback.print_exception(err, limit=1)
traceback.print_exception(err, limit=-1)
traceback.print_exception(None, err, None)
buf = io.StringIO()
traceback.print_exception(err, file=buf)
print(buf.getvalue() == out[0])
for bad in ({"file": buf}, ):
    try:
        traceback.format_exception(err, **bad)
    except TypeError:
        print("TypeError")
try:
    traceback.print_exception("not an exception")
except TypeError:
    print("TypeError")
try:
    traceback.print_exception(err, tb=5)
except TypeError:
    print("TypeError")

try:
    try:
        fail()
    except ValueError as inner:
        raise KeyError("outer") from inner
except KeyError as e:
    chained = e
traceback.print_exception(chained, chain=False)
print(chained.__cause__ is not None)

warnings.warn("careful")
warnings.warn("custom", UserWarning) if False else warnings.warn("custom", FutureWarning)
warnings.simplefilter("ignore")
warnings.warn("silent")
warnings.simplefilter("always")
warnings.warn("again")
warnings.simplefilter("error")
try:
    warnings.warn("now an error")
except Warning as w:
    print("raised", type(w).__name__, w.args)
try:
    warnings.warn("x", ValueError)
except TypeError:
    print("TypeError")
try:
    warnings.warn(5)
except TypeError:
    print("TypeError")
try:
    warnings.simplefilter("once")
except ValueError:
    print("ValueError")
