#!/bin/sh
# Test certificates in <dir>: a test CA, a localhost certificate and one for
# another host name signed by it, and a second CA with its own localhost
# certificate.
set -eu
dir="$1"
mkdir -p "$dir"
cd "$dir"
key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
ca() {
  # shellcheck disable=SC2086
  openssl req -x509 $key -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
leaf() {  # name, host, signing CA
  # shellcheck disable=SC2086
  openssl req -x509 $key -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" \
    -CA "$3.pem" -CAkey "$3.key" -addext "subjectAltName=DNS:$2" \
    -addext basicConstraints=critical,CA:FALSE -addext extendedKeyUsage=serverAuth 2>/dev/null
}
ca test-ca
ca other-ca
leaf localhost localhost test-ca
leaf other-host elsewhere.invalid test-ca
leaf other-ca-localhost localhost other-ca
