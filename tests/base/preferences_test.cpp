/*
 * Tests InMemoryPreferences, a typed key-value store whose getters tell a present value from a
 * missing key and from a key that holds another type; the *Or helpers fall back to a default in
 * both of those cases.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/preferences.h"

using namespace brontel::base;

TEST(InMemoryPreferences, TypedLookupsTellMissingAndWrongTypeFromPresent) {
    InMemoryPreferences prefs;
    // Any fixed WallTime works here; it only has to come back unchanged from getDate.
    const WallTime date{std::chrono::seconds(1'700'000'000)};
    prefs.setBool("b", true);
    prefs.setDouble("d", 0.25);
    prefs.setString("s", "/Volumes/Media");
    prefs.setDoubles("a", {0.1, 0.2, 0.3, 1.0});
    prefs.setDate("t", date);

    EXPECT_EQ(prefs.getBool("b").value, true);
    EXPECT_EQ(prefs.getDouble("d").value, 0.25);
    EXPECT_EQ(prefs.getString("s").value, "/Volumes/Media");
    EXPECT_EQ(prefs.getDoubles("a").value, (std::vector<double>{0.1, 0.2, 0.3, 1.0}));
    EXPECT_EQ(prefs.getDate("t").value, date);

    EXPECT_TRUE(prefs.getBool("nothing").missing());
    EXPECT_TRUE(prefs.getBool("d").wrongType());  // a double is not false
    EXPECT_TRUE(prefs.getDouble("b").wrongType());
    EXPECT_TRUE(prefs.getDoubles("s").wrongType());
    // A wrong-type lookup leaves its value empty.
    EXPECT_FALSE(prefs.getDouble("b").value.has_value());
    EXPECT_TRUE(prefs.boolOr("d", true));  // wrong type falls back like absence

    prefs.setDouble("b", 2.0);  // a key may change type
    EXPECT_EQ(prefs.getDouble("b").value, 2.0);
    prefs.remove("b");
    EXPECT_TRUE(prefs.getDouble("b").missing());
    // keys() lists the keys in sorted order, not insertion order, and a removed key is absent.
    EXPECT_EQ(prefs.keys(), (std::vector<std::string>{"a", "d", "s", "t"}));
}

TEST(InMemoryPreferences, ConcurrentReadersAndWritersAreSafe) {
    InMemoryPreferences prefs;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads write the shared "flag" key while reading it, and each also writes its own
        // "n<t>" key, whose last write is 1999.
        threads.emplace_back([&prefs, t] {
            for (int i = 0; i < 2000; ++i) {
                prefs.setBool("flag", (i + t) % 2 == 0);
                (void)prefs.boolOr("flag", false);
                prefs.setDouble("n" + std::to_string(t), i);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(prefs.getDouble("n" + std::to_string(t)).value, 1999.0);
}
