/* A runtime library that offers no table of the version the bridge asks for. */
#include <stddef.h>
#include <stdint.h>

typedef struct {
    const void* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)(void);
} FakeApiBase;

static const void* getApi(uint32_t version) {
    (void)version;
    return NULL;
}

static const char* versionString(void) { return "1.0.0"; }

static const FakeApiBase base = {getApi, versionString};

__attribute__((visibility("default"))) const FakeApiBase* OrtGetApiBase(void) { return &base; }
