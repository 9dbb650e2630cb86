// The policy travels inside each HTML document; a mistake here either blocks the application's
// own scripts or lets injected ones run. Expected hashes were computed independently
// (Python's hashlib) over the exact script text.
#include "platform/qt/csp_meta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dariv {
namespace {

// Tests the three steps that put a policy into a page: inline_script_hashes hashes the scripts
// written in the document, policy_with_script_sources adds sources to a policy string, and
// with_csp_meta writes the finished policy into the HTML, including the hashes of that document's
// inline scripts. Results are compared as whole strings, so order, spacing and escaping are fixed
// here as well. kHi serves many rows because the hash depends on the script text alone, not on the
// markup around it.
const std::string kHi = "'sha256-TMFma7PHrBUjZEUKY/MwBLuX3/HrQe2+A1FmjMS7ppA='";  // console.log("hi")

struct HashCase {
  const char* name;
  std::string html;
  // Complete source expressions with their single quotes, in the form a policy takes them. An
  // empty list means that nothing in the document counts as an inline script.
  std::vector<std::string> hashes;
};

class InlineScriptHashes : public testing::TestWithParam<HashCase> {};

TEST_P(InlineScriptHashes, HashesExactlyTheInlineScripts) {
  EXPECT_EQ(inline_script_hashes(GetParam().html), GetParam().hashes);
}

// The rows probe where a script begins and ends. A src attribute makes it external, but data-src
// does not, and a > inside a quoted attribute does not close the tag. Script tags inside a comment
// or a title are plain text. </scripty> does not end a script because its name is longer. Line
// breaks and indentation belong to the hashed text, and without an end tag the text runs to the
// end of the document.
INSTANTIATE_TEST_SUITE_P(
    Cases, InlineScriptHashes,
    testing::Values(
        HashCase{"plain", R"(<script>console.log("hi")</script>)", {kHi}},
        HashCase{"external_script_is_not_hashed", R"(<script src="/a.js"></script>)", {}},
        HashCase{"upper_case_and_spaced_end_tag", R"(<SCRIPT type="module">console.log("hi")</SCRIPT >)", {kHi}},
        HashCase{"commented_out", R"(<!-- <script>console.log("hi")</script> -->)", {}},
        HashCase{"duplicates_once", R"(<script>console.log("hi")</script><script>console.log("hi")</script>)", {kHi}},
        HashCase{"data_src_is_not_src", R"(<script data-src="x">console.log("hi")</script>)", {kHi}},
        HashCase{"quoted_gt_in_attribute", R"(<script nonce="a>b">console.log("hi")</script>)", {kHi}},
        HashCase{"whitespace_is_part_of_the_text",
                 "<script type=\"module\" src='/m.js' async></script><script>\n  window.a = 1;\n</script>",
                 {"'sha256-+YENDsyZeGEhWQ+VC8ALwEj8bzBC0qDJf69X5rQZ3oU='"}},
        HashCase{"near_miss_end_tag", R"(<script>const t = "</scripty>";</script>)",
                 {"'sha256-r5dOOtt6rKSi+LIdyxrcvPktbJmpfj5k6bznrnhwr9w='"}},
        HashCase{"markup_inside_title_is_text", R"(<title><script>console.log("hi")</script></title>)", {}},
        HashCase{"empty_script", "<script></script>", {"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"}},
        HashCase{"unterminated_script_runs_to_the_end", R"(<script>console.log("hi"))", {kHi}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PolicyCase {
  const char* name;
  std::string policy;
  // Added in this order behind the sources already present; one that the directive already lists
  // is not repeated.
  std::vector<std::string> sources;
  std::string expected;
};

class PolicyWithScriptSources : public testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyWithScriptSources, Rewrites) {
  EXPECT_EQ(policy_with_script_sources(GetParam().policy, GetParam().sources), GetParam().expected);
}

// Without script-src, scripts fall under default-src. A new script-src replaces that fallback, so
// it must start with the same sources: default-src 'self' blob: leads to script-src 'self' blob:
// 'sha256-A'. With neither directive scripts are unrestricted, and adding one would start blocking
// them, so the policy stays as it is. 'none' is kept too, since a hash beside it would open what
// was closed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyWithScriptSources,
    testing::Values(
        PolicyCase{"appends_to_script_src", "default-src 'self'; script-src 'self'; img-src data:", {"'sha256-A'"},
                   "default-src 'self'; script-src 'self' 'sha256-A'; img-src data:"},
        PolicyCase{"derives_script_src_from_default_src", "default-src 'self' blob:; img-src *", {"'sha256-A'"},
                   "default-src 'self' blob:; img-src *; script-src 'self' blob: 'sha256-A'"},
        PolicyCase{"unrestricted_scripts_stay_unrestricted", "img-src *", {"'sha256-A'"}, "img-src *"},
        PolicyCase{"none_stays_closed", "script-src 'none'", {"'sha256-A'"}, "script-src 'none'"},
        PolicyCase{"default_none_stays_closed", "default-src 'none'", {"'sha256-A'"}, "default-src 'none'"},
        PolicyCase{"no_duplicate_source", "script-src 'self' 'sha256-A'", {"'sha256-A'", "'sha256-B'"},
                   "script-src 'self' 'sha256-A' 'sha256-B'"},
        PolicyCase{"nothing_to_add", "default-src 'self'", {}, "default-src 'self'"},
        PolicyCase{"tidies_separators", " script-src 'self' ;; ", {"'sha256-A'"}, "script-src 'self' 'sha256-A'"},
        PolicyCase{"directive_names_ignore_case", "Script-Src 'self'", {"'sha256-A'"}, "Script-Src 'self' 'sha256-A'"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MetaCase {
  const char* name;
  std::string html;
  std::string policy;
  std::string expected;
  // Name and content of further meta elements, written in list order. The default lets most rows
  // leave it out.
  std::vector<std::pair<std::string, std::string>> named = {};
};

class WithCspMeta : public testing::TestWithParam<MetaCase> {};

// Browsers honour a policy in a meta element only inside the head, and it does not cover content
// that precedes it. That is why the insertion point is tested so closely.
TEST_P(WithCspMeta, InsertsWhereChromiumEnforcesIt) {
  const QByteArray out = with_csp_meta(QByteArray::fromStdString(GetParam().html), GetParam().policy, GetParam().named);
  EXPECT_EQ(out.toStdString(), GetParam().expected);
}

// Joins neighbouring string literals at compile time, so the argument must itself be a literal,
// already escaped as it should appear in the output.
#define META(policy) "<meta http-equiv=\"Content-Security-Policy\" content=\"" policy "\">"

// The element goes right behind the head tag; without one, behind the html tag, then behind the
// doctype, and otherwise at the very start. A header element or a head inside a comment must not
// be taken for the head. In attribute values the double quote, <, > and & are escaped while single
// quotes stay, so "x" becomes &quot;x&quot; and 'self' is unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithCspMeta,
    testing::Values(
        MetaCase{"after_head", "<!doctype html><html><head><title>t</title></head></html>", "default-src 'self'",
                 "<!doctype html><html><head>" META("default-src 'self'") "<title>t</title></head></html>"},
        MetaCase{"head_with_attributes", "<html><HEAD lang=\"en\"><title>t</title>", "default-src 'self'",
                 "<html><HEAD lang=\"en\">" META("default-src 'self'") "<title>t</title>"},
        MetaCase{"header_is_not_head", "<html><body><header>x</header></body></html>", "default-src 'self'",
                 "<html>" META("default-src 'self'") "<body><header>x</header></body></html>"},
        MetaCase{"after_doctype", "<!DOCTYPE html><p>x", "default-src 'self'",
                 "<!DOCTYPE html>" META("default-src 'self'") "<p>x"},
        MetaCase{"at_the_start", "<p>x</p>", "default-src 'self'", META("default-src 'self'") "<p>x</p>"},
        MetaCase{"commented_head_is_skipped", "<!-- <head> --><html><head>", "default-src 'self'",
                 "<!-- <head> --><html><head>" META("default-src 'self'")},
        MetaCase{"policy_is_escaped", "<head>", "img-src 'self' \"x\" <&>",
                 "<head>" META("img-src 'self' &quot;x&quot; &lt;&amp;&gt;")},
        MetaCase{"inline_script_hash_goes_into_script_src",
                 "<head><script type=\"module\" crossorigin src=\"/assets/main.js\"></script>"
                 "<script>console.log(\"hi\")</script></head>",
                 "default-src 'self'; script-src 'self'",
                 "<head>" META("default-src 'self'; script-src 'self' 'sha256-TMFma7PHrBUjZEUKY/MwBLuX3/HrQe2+A1FmjMS7ppA='")
                 "<script type=\"module\" crossorigin src=\"/assets/main.js\"></script>"
                 "<script>console.log(\"hi\")</script></head>"},
        // The run's settings follow the policy, before any script of the document; escaped alike.
        MetaCase{"named_settings_follow_the_policy", "<head><script src=\"/a.js\"></script>", "default-src 'self'",
                 "<head>" META("default-src 'self'") "<meta name=\"dariv-cloud-origin\" content=\"http://127.0.0.1:4000\">"
                 "<meta name=\"x\" content=\"&quot;&gt;&lt;script&gt;\"><script src=\"/a.js\"></script>",
                 {{"dariv-cloud-origin", "http://127.0.0.1:4000"}, {"x", "\"><script>"}}},
        MetaCase{"empty_setting_is_still_named", "<head>", "default-src 'self'",
                 "<head>" META("default-src 'self'") "<meta name=\"dariv-cloud-origin\" content=\"\">",
                 {{"dariv-cloud-origin", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dariv
