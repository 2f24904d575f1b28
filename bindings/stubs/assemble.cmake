# Joins the stub fragments (one per registration group, named by group number) into
# the single corvane.pyi that is installed next to the module. Fragments keep each
# subsystem's signatures next to its binding file's owner without a shared file.
file(GLOB parts "${STUB_DIR}/*.pyi")
list(SORT parts)
set(out "")
foreach(p IN LISTS parts)
  file(READ "${p}" text)
  string(APPEND out "${text}\n")
endforeach()
file(WRITE "${STUB_OUT}.tmp" "${out}")
file(COPY_FILE "${STUB_OUT}.tmp" "${STUB_OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${STUB_OUT}.tmp")
