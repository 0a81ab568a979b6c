# exp: by hand
# input() at the end of the console input raises EOFError after its prompt.
try:
    input("prompt> ")
except EOFError:
    print("EOFError")
try:
    input()
except EOFError:
    print("EOFError again")
