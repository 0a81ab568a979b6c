# Further generated tables (message texts, ...) append their stamp to GENERATED_STAMPS.
