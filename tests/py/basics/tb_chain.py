# exp: by hand (the traceback on stderr is in our format)
# Chained exceptions print the earlier one first; a re-raise adds no second
# line for the frame it passes again.
def parse(text):
    try:
        raise ValueError("bad " + text)
    except ValueError as e:
        raise KeyError(text) from e


def handle():
    try:
        parse("x")
    except KeyError:
        print("handling")
        raise


try:
    handle()
except KeyError:
    try:
        raise
    finally:
        print("finally")
