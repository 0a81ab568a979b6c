# Vector shapes in displayio groups.
target_compile_definitions(kestrel_fw PUBLIC VIREO_MODULE_VECTORIO=1)
