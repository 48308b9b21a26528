// Shared pieces of the configuration library's tests: the library started
// for each test, files written into a temporary install tree, and the names
// of the matches of a node set.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TempDir.h"
#include "tv_uac.h"

class UacTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tv_uac_initialize(), TV_OK);
        ASSERT_FALSE(tmp.path().empty());
    }
    void TearDown() override { tv_uac_deinitialize(); }

    // Writes text to a path below the temporary folder, making its folders.
    std::string Write(const std::string& rel, const std::string& text) {
        std::string path = tmp.file(rel);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
        return path;
    }

    TempDir tmp{"uac_conf"};
};

// The text of the first "name" child of each element (or its own name when
// it has none), in order.
inline std::vector<std::string> Names(tv_uac_node_set nodes) {
    std::vector<std::string> out;
    for (xmlNodePtr* n = nodes; n && *n; ++n) {
        const char* text = nullptr;
        for (xmlNodePtr c = (*n)->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && std::string((const char*)c->name) == "name") {
                text = tv_uac_xml_node_text(c);
                break;
            }
        out.push_back(text ? text : (const char*)(*n)->name);
    }
    return out;
}

inline std::string Text(xmlNodePtr n) {
    const char* t = tv_uac_xml_node_text(n);
    return t ? t : "";
}
