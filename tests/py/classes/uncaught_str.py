# An uncaught exception whose class defines __str__ is reported with that text.


class Fancy(Exception):
    def __str__(self):
        return "fancy text"


raise Fancy(1, 2)
