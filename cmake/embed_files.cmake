# Writes a C++ source holding the bytes of some files, so the program carries them inside.
# Run as: cmake -DOUT=file.cpp -DHEADER=dir/assets.hpp -DNAMESPACE=ns
#                -DFILES="name=path|name=path" -P embed_files.cmake
# The source defines `EMBEDDED_FILES` and `EMBEDDED_COUNT` in NAMESPACE, declared by HEADER
# together with the record `EmbeddedFile {name, data, size}`.
set(body "// Generated at build time from the files listed below; do not edit.\n")
string(APPEND body "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\n")
string(REPLACE "|" ";" FILES "${FILES}")
set(index 0)
set(table "")
foreach(entry IN LISTS FILES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "// ${name}\nstatic const unsigned char file_${index}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", file_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "\nconst EmbeddedFile EMBEDDED_FILES[] = {\n${table}};\n")
string(APPEND body "const std::size_t EMBEDDED_COUNT = ${index};\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
