#!/bin/sh
# Makes the certificates of the https tests in <dir> with the openssl
# command line: a test CA, and server keys and certificates, each
# <name>.crt with its <name>.key:
#   rsa          RSA 2048 from the CA, for localhost
#   ecdsa        ECDSA P-256 from the CA, for localhost
#   ip           from the CA, for the IP addresses 127.0.0.1 and ::1 only
#   wrong_host   from the CA, for other.example only
#   expired      from the CA, for localhost, valid 2020-01-01 to 2021-01-01
#   self_signed  signed by its own key, for localhost
#   other_ca     for localhost, from a CA nobody trusts
# and roots/, a folder of the CA in Android's form (a file named by the
# subject hash, the certificate's text after its PEM block).
#   make_tls_certs.sh <dir>
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"

ca_conf() {  # ca_conf <name>: an "openssl ca" configuration for CA <name>
  mkdir -p "$1.db"
  : >"$1.db/index.txt"
  echo 01 >"$1.db/serial"
  cat >"$1.cnf" <<CNF
[ca]
default_ca = this
[this]
dir = $1.db
database = $1.db/index.txt
serial = $1.db/serial
new_certs_dir = $1.db
certificate = $1.crt
private_key = $1.key
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
CNF
}

make_ca() {  # make_ca <name>
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.crt" -days 3650 \
    -subj "/CN=toviad test $1" -addext basicConstraints=critical,CA:true \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  ca_conf "$1"
}

# server <name> <key kind> <subjectAltName> <ca> [start end]
server() {
  name=$1 kind=$2 san=$3 ca=$4
  case "$kind" in
    rsa) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$name.key" 2>/dev/null ;;
    ec) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$name.key" 2>/dev/null ;;
  esac
  openssl req -new -key "$name.key" -subj "/CN=$name" -out "$name.csr" 2>/dev/null
  printf 'subjectAltName = %s\nbasicConstraints = CA:false\nextendedKeyUsage = serverAuth\n' \
    "$san" >"$name.ext"
  if [ $# -ge 6 ]; then
    dates="-startdate $5 -enddate $6"
  else
    dates="-days 825"
  fi
  # shellcheck disable=SC2086
  openssl ca -batch -config "$ca.cnf" -in "$name.csr" -out "$name.crt" -extfile "$name.ext" \
    -notext $dates 2>/dev/null
}

make_ca ca
make_ca other_ca_root
server rsa rsa "DNS:localhost" ca
server ecdsa ec "DNS:localhost" ca
server ip ec "IP:127.0.0.1,IP:::1" ca
server wrong_host rsa "DNS:other.example" ca
server expired rsa "DNS:localhost" ca 20200101000000Z 20210101000000Z
server other_ca rsa "DNS:localhost" other_ca_root
openssl req -x509 -newkey rsa:2048 -nodes -keyout self_signed.key -out self_signed.crt \
  -days 825 -subj "/CN=localhost" -addext subjectAltName=DNS:localhost 2>/dev/null

mkdir -p roots
hash=$(openssl x509 -in ca.crt -noout -subject_hash_old)
{ cat ca.crt; openssl x509 -in ca.crt -noout -text; } >"roots/$hash.0"
