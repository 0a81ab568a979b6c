# exp: by hand (on the board the program's files are its whole world)
# Names resolve inside the program's directory only: ".." and absolute
# host paths lead nowhere.
import sys

print(sys.argv)
sys.path[:] = ["..", "../..", "/..", "/../py", "/" + "x/../.."]
for name in ["run_tests", "make_exp", "basics"]:
    try:
        __import__(name)
        print(name, "imported")
    except ImportError:
        print(name, "not found")
sys.path[:] = ["/"]
import imp_helper
print(imp_helper.value)
