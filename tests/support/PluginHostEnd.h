// The end of a test that drives the plugin library through the test host.
//
// Test thread only, with the host's GL context current.
#pragma once

#include "TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

namespace zelvane::testsupport {

// Removes the instances (null ones are skipped), reports every piece of GL
// state the plugin did not hand back as a failure, deinitialises the library
// and releases the host, then the context its instances lived on. Either may
// already be null.
inline void EndPluginHost(std::unique_ptr<zelvane::testhost::PluginHost>& host,
                          std::unique_ptr<zelvane::testhost::GLContext>& context,
                          std::span<const FFInstanceID> instances) {
    if (host) {
        for (const FFInstanceID instance : instances) {
            if (instance != nullptr) {
                host->Deinstantiate(instance);
            }
        }
        for (const std::string& violation : host->TakeStateViolations()) {
            ADD_FAILURE() << "GL state not handed back: " << violation;
        }
        host->Deinitialise();
    }
    host.reset();
    context.reset();
}

} // namespace zelvane::testsupport
