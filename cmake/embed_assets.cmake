# Writes a C++ source holding text files as string constants:
#   cmake -DOUT=file.cc -DHEADER=name.h -DASSETS="kName=path|..." -P embed_assets.cmake
# Raw string literals keep the files as they are; the delimiter is one no
# asset contains.
set(_text "// Generated from the files named below; edit those, not this.\n")
string(APPEND _text "#include \"${HEADER}\"\n\nnamespace cli {\n\n")
string(REPLACE "|" ";" _assets "${ASSETS}")
foreach(_pair ${_assets})
  string(REPLACE "=" ";" _kv "${_pair}")
  list(GET _kv 0 _name)
  list(GET _kv 1 _path)
  file(READ "${_path}" _content)
  string(FIND "${_content}" ")QUORVA_ASSET\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_path} contains the raw string delimiter")
  endif()
  get_filename_component(_base "${_path}" NAME)
  string(APPEND _text "// ${_base}\nconst char ${_name}[] = R\"QUORVA_ASSET(${_content})QUORVA_ASSET\";\n\n")
endforeach()
string(APPEND _text "}  // namespace cli\n")
file(WRITE "${OUT}.tmp" "${_text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
