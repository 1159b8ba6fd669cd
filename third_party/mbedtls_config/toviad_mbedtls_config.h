/* The Mbed TLS configuration of libtoviad-jni: a TLS client only, with what
   today's ad and media servers need and nothing else. Given to every
   compilation unit of Mbed TLS and of the library as MBEDTLS_CONFIG_FILE
   (see third_party/README.md).

   What a missing entry here would cost, each seen as random ad failures:
   - MBEDTLS_PSA_KEY_STORE_DYNAMIC: with the fixed key store, twenty
     handshakes at once run out of key slots, and the failure is reported
     as an untrusted certificate;
   - MBEDTLS_PKCS1_V21 with MBEDTLS_X509_RSASSA_PSS_SUPPORT (RSASSA-PSS):
     TLS 1.3 signs with PSS only, so TLS 1.3 towards an RSA certificate
     fails without it;
   - MBEDTLS_ECP_DP_SECP256R1 beside X25519: many TLS 1.2 servers offer
     only P-256 for the key exchange;
   - MBEDTLS_ECP_DP_SECP384R1: many CAs and intermediates sign with P-384;
   - MBEDTLS_HAVE_TIME_DATE: without it no certificate ever expires. */
#ifndef TOVIAD_MBEDTLS_CONFIG_H
#define TOVIAD_MBEDTLS_CONFIG_H

/* System support. */
#define MBEDTLS_HAVE_ASM
#define MBEDTLS_HAVE_TIME
#define MBEDTLS_HAVE_TIME_DATE
#define MBEDTLS_THREADING_C
#define MBEDTLS_THREADING_PTHREAD
#define MBEDTLS_DEPRECATED_REMOVED
#define MBEDTLS_X509_REMOVE_INFO       /* the library names causes itself */

/* Random numbers: the system's entropy through PSA's own generator. */
#define MBEDTLS_ENTROPY_C
#define MBEDTLS_CTR_DRBG_C

/* PSA crypto, which TLS 1.3 is built on. */
#define MBEDTLS_PSA_CRYPTO_C
#define MBEDTLS_USE_PSA_CRYPTO
#define MBEDTLS_PSA_KEY_STORE_DYNAMIC
#define MBEDTLS_CIPHER_C
#define MBEDTLS_MD_C

/* Symmetric ciphers and hashes of the cipher suites below. */
#define MBEDTLS_AES_C
#define MBEDTLS_AES_ROM_TABLES
#define MBEDTLS_AES_FEWER_TABLES       /* 6 KiB less, a rotation more per round */
#define MBEDTLS_AESNI_C                /* used where the processor has it */
#define MBEDTLS_AESCE_C
#define MBEDTLS_GCM_C
#define MBEDTLS_CHACHA20_C
#define MBEDTLS_POLY1305_C
#define MBEDTLS_CHACHAPOLY_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_SHA384_C
#define MBEDTLS_SHA512_C
#define MBEDTLS_HKDF_C

/* Public keys: RSA (PKCS#1 v1.5 and PSS), ECDSA and ECDH on P-256, P-384
   and X25519. */
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_RSA_C
#define MBEDTLS_PKCS1_V15
#define MBEDTLS_PKCS1_V21
#define MBEDTLS_X509_RSASSA_PSS_SUPPORT   /* PSS signatures in TLS 1.3 and certificates */
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_NIST_OPTIM
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_DP_SECP384R1_ENABLED
#define MBEDTLS_ECP_DP_CURVE25519_ENABLED
#define MBEDTLS_ECDH_C
#define MBEDTLS_ECDSA_C
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C
#define MBEDTLS_OID_C

/* Certificates in PEM and DER. */
#define MBEDTLS_BASE64_C
#define MBEDTLS_PEM_PARSE_C
#define MBEDTLS_X509_USE_C
#define MBEDTLS_X509_CRT_PARSE_C

/* TLS: the client side of 1.2 and 1.3, with server names and session
   tickets. */
#define MBEDTLS_SSL_TLS_C
#define MBEDTLS_SSL_CLI_C
#define MBEDTLS_SSL_PROTO_TLS1_2
#define MBEDTLS_SSL_PROTO_TLS1_3
#define MBEDTLS_SSL_TLS1_3_COMPATIBILITY_MODE
#define MBEDTLS_SSL_TLS1_3_KEY_EXCHANGE_MODE_EPHEMERAL_ENABLED
#define MBEDTLS_SSL_TLS1_3_KEY_EXCHANGE_MODE_PSK_EPHEMERAL_ENABLED
#define MBEDTLS_KEY_EXCHANGE_ECDHE_RSA_ENABLED
#define MBEDTLS_KEY_EXCHANGE_ECDHE_ECDSA_ENABLED
#define MBEDTLS_SSL_SERVER_NAME_INDICATION
#define MBEDTLS_SSL_SESSION_TICKETS
#define MBEDTLS_SSL_EXTENDED_MASTER_SECRET
#define MBEDTLS_SSL_ENCRYPT_THEN_MAC
#define MBEDTLS_SSL_KEEP_PEER_CERTIFICATE  /* TLS 1.3 needs it */
/* Servers may send records of the full 16 KiB; what the client sends (a
   request head, a small body) goes out in smaller records. */
#define MBEDTLS_SSL_IN_CONTENT_LEN 16384
#define MBEDTLS_SSL_OUT_CONTENT_LEN 4096

#endif
