import microcontroller
microcontroller.reset()
