// tv_enum_to_str and tv_str_to_enum over an enumeration with a table printer.
#include <gtest/gtest.h>

#include "EnumNames.h"

namespace {

enum Colour_t : int { RED, GREEN, BLUE };
const char* const kColourNames[] = {"RED", "GREEN", "BLUE"};
std::ostream& operator<<(std::ostream& os, Colour_t value) { return Tavela::tv_enum_print(os, value, kColourNames, 3); }

// An operator that writes digits for a named value is refused too.
enum Odd_t : int { ODD_A, ODD_B };
std::ostream& operator<<(std::ostream& os, Odd_t value) { return os << (value == ODD_A ? "A" : "12"); }

TEST(EnumNamesTest, ConvertsBothWaysThroughTheTable) {
    EXPECT_EQ(Tavela::tv_enum_to_str(GREEN), "GREEN");
    EXPECT_EQ(Tavela::tv_str_to_enum<Colour_t>("BLUE"), BLUE);
    EXPECT_EQ(Tavela::tv_str_to_enum<Colour_t>("RED"), RED);
}

TEST(EnumNamesTest, RefusesValuesAndNamesOutsideTheTable) {
    struct Case {
        int value;
    } cases[] = {{3}, {-1}, {1000}};
    for (const Case& c : cases) {
        try {
            Tavela::tv_enum_to_str(static_cast<Colour_t>(c.value));
            ADD_FAILURE() << c.value;
        } catch (const Tavela::Exception& e) {
            EXPECT_EQ(e.Code(), 22);
            EXPECT_EQ(e.Reason(), "Illegal conversion");
        }
    }
    for (const char* name : {"red", "", "3", "GREEN "}) {
        try {
            Tavela::tv_str_to_enum<Colour_t>(name);
            ADD_FAILURE() << name;
        } catch (const Tavela::Exception& e) {
            EXPECT_EQ(e.Code(), 22);
            EXPECT_EQ(e.Reason(), std::string("Value ") + name + " does not match an enum: RED,GREEN,BLUE");
        }
    }
}

TEST(EnumNamesTest, StopsAtTheFirstValueWithoutAName) {
    EXPECT_EQ(Tavela::tv_str_to_enum<Odd_t>("A"), ODD_A);
    try {
        Tavela::tv_str_to_enum<Odd_t>("12");
        ADD_FAILURE();
    } catch (const Tavela::Exception& e) {
        EXPECT_EQ(e.Reason(), "Value 12 does not match an enum: A");
    }
}

}  // namespace
