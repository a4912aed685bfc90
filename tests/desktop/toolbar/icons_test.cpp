/*
 * Checks the toolbar icons from their SVG text to their pixels. The first test pins the text
 * substitution on small strings, the second holds the icon sources to the form that substitution
 * relies on, and the third renders the icons at three sizes in both themes and reads the colour
 * back. The last test needs a display; the other two work on strings alone.
 */
#include "desktop/toolbar/icons.hpp"

#include <gtest/gtest.h>
#include <wx/image.h>

#include "support/wx/wx_session.hpp"

namespace desktop::toolbar {
namespace {

// The fill row shows that the stroke attribute is the target, not the bare word currentColor. The
// back-to-back row has no separator, so a search that skipped a character after a replacement
// would miss the second one.
TEST(RecolourSvg, ReplacesEveryCurrentColourAndNothingElse) {
    struct Case {
        const char* what;
        const char* svg;
        const char* expected;
    };
    const Case cases[] = {
        {"two strokes", R"(<svg stroke="currentColor"><g stroke="currentColor"/></svg>)",
         R"(<svg stroke="#303030"><g stroke="#303030"/></svg>)"},
        {"back to back", R"(stroke="currentColor"stroke="currentColor")", R"(stroke="#303030"stroke="#303030")"},
        {"fill is left alone", R"(<path fill="currentColor" stroke="red"/>)", R"(<path fill="currentColor" stroke="red"/>)"},
        {"no colour at all", "<svg/>", "<svg/>"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(recolour_svg(c.svg, "#303030"), c.expected) << c.what;
}

// The cast from a counter relies on IconId values running from 0 to icon_count - 1 without gaps.
TEST(IconSet, EveryIconIsALineDrawingInCurrentColour) {
    for (std::size_t i = 0; i < icon_count; ++i) {
        const std::string_view svg = icon_svg(static_cast<IconId>(i));
        for (const char* attribute : {R"(width="24")", R"(height="24")", R"(viewBox="0 0 24 24")", R"(fill="none")",
                                      R"(stroke="currentColor")", R"(stroke-width="2")", R"(stroke-linecap="round")",
                                      R"(stroke-linejoin="round")"}) {
            EXPECT_NE(svg.find(attribute), std::string_view::npos) << "icon " << i << " lacks " << attribute;
        }
        // A currentColor left over here would sit outside a stroke attribute, such as in a fill,
        // and would not follow the theme.
        EXPECT_EQ(recolour_svg(svg, "#e6e6e6").find("currentColor"), std::string::npos) << "icon " << i;
    }
}

TEST(IconSet, EveryIconBuildsAtEachToolbarSizeInTheThemeColour) {
    QUORLAN_REQUIRE_DISPLAY();
    wxInitAllImageHandlers();
    EXPECT_EQ(theme_colour(false), "#303030");
    EXPECT_EQ(theme_colour(true), "#e6e6e6");
    for (const bool dark : {false, true}) {
        // Both theme colours are greys, so one level serves red, green and blue: 0x30 is 48 and
        // 0xE6 is 230.
        const unsigned char level = dark ? 0xE6 : 0x30;
        for (const int size : {16, 20, 24}) {
            for (std::size_t i = 0; i < icon_count; ++i) {
                const auto bundle = svg_icon_bundle(static_cast<IconId>(i), size, dark);
                // Has to stop the test, because the bundle is dereferenced next.
                ASSERT_TRUE(bundle.has_value()) << "icon " << i << " at " << size;
                const wxBitmap bitmap = bundle->GetBitmap(wxSize(size, size));
                ASSERT_TRUE(bitmap.IsOk());
                ASSERT_EQ(bitmap.GetSize(), wxSize(size, size));
                // The most opaque pixel carries the theme colour.
                const wxImage image = bitmap.ConvertToImage();
                ASSERT_TRUE(image.HasAlpha());
                // Pixels at a line's edge may be partly transparent, so the colour is judged at
                // the most opaque one. On equal alpha the first pixel wins.
                int best = 0;
                for (int p = 1; p < size * size; ++p) {
                    if (image.GetAlpha()[p] > image.GetAlpha()[best]) best = p;
                }
                EXPECT_GT(image.GetAlpha()[best], 200) << "icon " << i << " at " << size;
                for (int channel = 0; channel < 3; ++channel) {
                    // Alpha is a plane of its own with one byte per pixel, while the colour data
                    // packs three, hence 3 * best. The tolerance accepts 36 to 60 in the light
                    // theme and 218 to 242 in the dark one.
                    EXPECT_NEAR(image.GetData()[3 * best + channel], level, 12) << "icon " << i << " at " << size;
                }
            }
        }
    }
}

}  // namespace
}  // namespace desktop::toolbar
