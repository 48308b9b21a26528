// Shared texts of the node database: the string-list record.
#include <gtest/gtest.h>

#include <string>

#include "kivdb/kiv_db.h"

namespace {

TEST(KivDbStringList, GrowsKeepsOrderAndClearsToEmpty) {
    kiv_db_string_list list = {};
    list.text = strdup("user-1");
    for (int i = 0; i < 40; i++) ASSERT_EQ(TV_OK, kiv_db_string_list_add(&list, ("g" + std::to_string(i)).c_str()));
    ASSERT_EQ(40u, list.count);
    EXPECT_GE(list.capacity, 40u);
    EXPECT_STREQ("g0", list.items[0]);
    EXPECT_STREQ("g39", list.items[39]);

    kiv_db_string_list_clear(&list);
    EXPECT_EQ(nullptr, list.text);
    EXPECT_EQ(nullptr, list.items);
    EXPECT_EQ(0u, list.count);
    EXPECT_EQ(0u, list.capacity);
    // a cleared list is usable again, and clearing twice or a null list is harmless
    EXPECT_EQ(TV_OK, kiv_db_string_list_add(&list, "again"));
    kiv_db_string_list_clear(&list);
    kiv_db_string_list_clear(&list);
    kiv_db_string_list_clear(nullptr);
}

TEST(KivDbStringList, RefusesNullArguments) {
    kiv_db_string_list list = {};
    EXPECT_EQ(TV_EINVAL, kiv_db_string_list_add(nullptr, "x"));
    EXPECT_EQ(TV_EINVAL, kiv_db_string_list_add(&list, nullptr));
    EXPECT_EQ(0u, list.count);
}

}  // namespace
