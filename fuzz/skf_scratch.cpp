#include "skf_scratch.h"

#include <openssl/pem.h>

#include <cstdlib>
#include <string>

#include "core/fs_util.h"
#include "core/store.h"
#include "core/vbus.h"

namespace fuzz_skf {
namespace {

using softkey::KeyAlg;

const char* const kSerial = "FUZZSKF";
const char* const kUserPin = "12345678";

const uint8_t kSm2Scalar[32] = {0x7f, 0xc3, 0x3b, 0xbd, 0x70, 0x0c, 0x38, 0x7e, 0xad, 0x47, 0x43,
                                0x1b, 0xe9, 0x01, 0xb1, 0xe2, 0x6a, 0xc9, 0xdf, 0x16, 0x77, 0x07,
                                0x7c, 0x22, 0xd0, 0x14, 0xf3, 0xe2, 0x09, 0xba, 0xe1, 0x2b};

const char* const kRsaKeyPem =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIICXAIBAAKBgQDjbp1WimyKQN9fe1pmJuyMyNsyYD3G6dlBMpm1qi9COpGGw71TQUCynoR2sJ3z38voLb1j55Nak4aoTS0tG4iF\n"
    "jygPESCEhCKOS3+11hMFTTBlF/CFn1/iX2FJ/0atWXHKAwZd0xwpE7CAOxom8sYHRSWMcawGr3hsMNxlhppJxwIDAQABAoGAL42m\n"
    "WjzxOusbiXRaT3eeCEXLBzp2UEv/ABHbb8+YuAlU+k+dG3ZOV8qrOcHuFNrbYL2HlwcJmWu1QSV556+VGKsQ0/agG+G0DdUhDicu\n"
    "Nb7THqdNT5NPzGdnLH/KcdLKMfs1+IvJ40cYmOKbvATbOr0Cw2wP4W595Zu1R4I+iMECQQDzC6+PRlNrWyUNMZm4SugFKPL+bnhR\n"
    "8U8aWmrXVSMLZHcRjkQhCcVmcyL08AfVSKKYLcnaMxUsEnn2wYq4/kjhAkEA743idbnv5mUKR3YfGd7Qf14opxTIcpCZv6BT62Cc\n"
    "uJOiKost5TcUY/PQQhlVVo8OLF61cVr8pAxdK5wXzxWfpwJBAL5kWhvnoHOKC+VhBKVs8IMSSABuc4zldu0TBX038WL8SZYUF2S2\n"
    "LdAKw8iSu+AlrVF/FQ/8UkqbErXteYlfkaECQHoKotCvRZTu7OmzN+0KItaAtd1JLUWQfYOuvpIvyigOrpNWDK+1++FgGT1TgrJy\n"
    "dxoLtgxl+kfpNJ4/C7IopgkCQHsS9nNdRErpjqY69DP8NVy0XVfwmhJSWYZFd4tp5mQ11wSh8ZnTs12gjuU8DAYbC0V4XX/9ICvW\n"
    "Zkn+ZUSwxcs=\n"
    "-----END RSA PRIVATE KEY-----\n";

softkey::Container ContainerWithKey(const softkey::Store& store, const char* name, KeyAlg alg) {
    softkey::Pkey key = FixedSigningKey(alg);
    if (!key) abort();
    softkey::Container c;
    c.name = name;
    c.signKey = softkey::SealKeyPair(store, alg, EVP_PKEY_get_bits(key.get()), softkey::PublicKeyDer(key.get()),
                                     softkey::PrivateKeyDer(key.get()));
    c.encKey = c.signKey;
    return c;
}

// The store directory, removed when the process ends.
struct ScratchStore {
    ScratchStore() {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/skf-fuzz-XXXXXX";
        if (!mkdtemp(&dir[0])) abort();
        setenv("SOFTKEY_STORE", dir.c_str(), 1);
    }
    ~ScratchStore() { softkey::RemoveTree(dir); }
    std::string dir;
};

void Check(ULONG rc) {
    if (rc != SAR_OK) abort();
}

}  // namespace

softkey::Pkey FixedSigningKey(KeyAlg alg) {
    if (alg == KeyAlg::Sm2) return softkey::Sm2PrivateFromScalar(kSm2Scalar);
    BIO* bio = BIO_new_mem_buf(kRsaKeyPem, -1);
    softkey::Pkey key(bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    return key;
}

const ScratchKey& OpenScratchKey() {
    static const ScratchStore scratch;
    static const ScratchKey key = [] {
        softkey::Store store(scratch.dir);
        store.Prepare();
        softkey::Token token;
        token.serial = kSerial;
        token.vid = 0x096E;
        token.pid = 0x0309;
        softkey::Application app;
        app.name = "DEFAULT_APP";
        app.userPin = softkey::MakePin(kUserPin, 6);
        app.adminPin = softkey::MakePin("70315926", 6);
        app.containers = {ContainerWithKey(store, "SM2", KeyAlg::Sm2), ContainerWithKey(store, "RSA", KeyAlg::Rsa)};
        token.apps.push_back(app);
        store.Save(token);
        softkey::Plug(store, store.Load(kSerial));

        ScratchKey k;
        ULONG retries = 0;
        Check(SKF_ConnectDev(const_cast<char*>(kSerial), &k.dev));
        Check(SKF_OpenApplication(k.dev, const_cast<char*>("DEFAULT_APP"), &k.app));
        Check(SKF_VerifyPIN(k.app, USER_TYPE, const_cast<char*>(kUserPin), &retries));
        Check(SKF_OpenContainer(k.app, const_cast<char*>("SM2"), &k.sm2));
        Check(SKF_OpenContainer(k.app, const_cast<char*>("RSA"), &k.rsa));
        return k;
    }();
    return key;
}

}  // namespace fuzz_skf
