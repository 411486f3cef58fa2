# cmake -DIN=<pem> -DOUT=<cpp> -P EmbedAnchors.cmake
# Writes the trusted roots into a source file, so no file, setting or environment variable can
# change them once the launcher is built.
file(READ "${IN}" pem)
if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----")
  message(FATAL_ERROR "${IN} holds no PEM certificate")
endif()
if(pem MATCHES "\\)QBPEM\"")
  message(FATAL_ERROR "${IN} cannot be embedded")
endif()
set(text "// Generated from ${IN}; do not edit.\n#include \"QuorbelLauncher/Install/TrustAnchors.h\"\n\nQByteArray TrustAnchors::pem()\n{\n    return QByteArrayLiteral(R\"QBPEM(${pem})QBPEM\");\n}\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
