// Interned texts of the filesystem layer that are not identifiers.
Q(/)
