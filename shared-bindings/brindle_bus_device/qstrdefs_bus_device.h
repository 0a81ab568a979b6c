// Interned texts of the bus-device package that are not identifiers.
Q(brindle_bus_device.i2c_device)
Q(brindle_bus_device.spi_device)
