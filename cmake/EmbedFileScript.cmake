# Script mode: INPUT, OUTPUT, SYMBOL.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n"
"extern const unsigned char ${SYMBOL}[];\n"
"extern const unsigned long long ${SYMBOL}_size;\n"
"alignas(16) const unsigned char ${SYMBOL}[${size} + 1] = {\n    ${bytes}0x00};\n"
"const unsigned long long ${SYMBOL}_size = ${size};\n")
