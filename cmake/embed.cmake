# Turns the file IN (text or binary) into a C++ source OUT defining `extern const std::string_view VAR`.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT} "#include <string_view>\nstatic const char data_[] = {${bytes} 0};\nextern const std::string_view ${VAR};\nconst std::string_view ${VAR}(data_, ${size});\n")
