# Imported by imports.py: its top level fails, so it must not stay loaded.
print("imp_broken starts")
raise ValueError("broken module")
