# An uncaught instance of an exception subclass is reported with its own
# class name and its native message.


class AppError(Exception):
    def __init__(self, code, text):
        super().__init__(text)
        self.code = code


def fail():
    raise AppError(3, "disk on fire")


print("before")
fail()
