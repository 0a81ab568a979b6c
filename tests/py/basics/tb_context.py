# exp: by hand (the traceback on stderr is in our format)
# An exception raised while another is handled shows both.
try:
    raise ValueError("first")
except ValueError:
    raise TypeError("second")
