// Interned texts of the interpreter that are not identifiers.
Q(<stdin>)
