// What tests change inside a render::PictureStore: which path frames go up
// by. Render thread of the store's context only, as the store itself.
#pragma once

#include "render/PictureStore.h"

namespace render {

class PictureStoreProbe {
public:
    // Entries made from now on upload from client memory, as in a context
    // without mapped buffers; entries made before keep their rings.
    static void UseClientMemory(PictureStore& store) { store.mapped_ = false; }
    // Entries made from now on follow the context's choice again.
    static void UseContextChoice(PictureStore& store) {
        store.mapped_ = CurrentContextSupportsMappedUploads();
    }
};

} // namespace render
