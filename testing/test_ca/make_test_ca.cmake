# cmake -DOPENSSL=<openssl> -DOUT=<dir> -P make_test_ca.cmake
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/server.ext
     "basicConstraints=CA:FALSE\n"
     "keyUsage=critical,digitalSignature,keyEncipherment\n"
     "extendedKeyUsage=serverAuth\n"
     "subjectAltName=IP:127.0.0.1,DNS:localhost\n")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${OUT} RESULT_VARIABLE rc
                  OUTPUT_QUIET ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl failed: ${out}")
  endif()
endfunction()

run(${OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Morvalen Test CA"
    -addext "basicConstraints=critical,CA:TRUE"
    -addext "keyUsage=critical,keyCertSign,cRLSign")
run(${OPENSSL} req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout server.key -out server.csr -subj "/CN=127.0.0.1")
run(${OPENSSL} x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial
    -out server.pem -days 3650 -extfile server.ext)
file(REMOVE ${OUT}/ca.key ${OUT}/server.csr ${OUT}/ca.srl)
