// The keep rules of the Java half name every class, field, method and
// native that the library looks up by name: the names come from the
// library's own lookup tables (host::java_names), the rules from
// java/consumer-rules.pro.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "host/java_names.h"

namespace {

// "Ljava/lang/String;" -> "java.lang.String", "I" -> "int", "[B" -> "byte[]";
// advances *at past the type.
std::string java_type(const std::string& sig, size_t* at) {
  std::string dims;
  while (sig[*at] == '[') {
    dims += "[]";
    ++*at;
  }
  const char c = sig[(*at)++];
  switch (c) {
    case 'Z': return "boolean" + dims;
    case 'B': return "byte" + dims;
    case 'C': return "char" + dims;
    case 'S': return "short" + dims;
    case 'I': return "int" + dims;
    case 'J': return "long" + dims;
    case 'F': return "float" + dims;
    case 'D': return "double" + dims;
    case 'V': return "void" + dims;
    case 'L': {
      const size_t end = sig.find(';', *at);
      std::string name = sig.substr(*at, end - *at);
      for (char& ch : name) {
        if (ch == '/') ch = '.';
      }
      *at = end + 1;
      return name + dims;
    }
  }
  ADD_FAILURE() << "bad signature " << sig;
  *at = sig.size();
  return "?";
}

std::string dotted(const char* jni_class) {
  std::string s = jni_class;
  for (char& c : s) {
    if (c == '/') c = '.';
  }
  return s;
}

std::string squeeze(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// A member as a keep rule writes it, without blanks: "intintWidth",
// "voidsetLevel(int)", "<init>()".
std::string rule_form(const toviad::jni::JavaName& n) {
  const std::string sig = n.sig;
  size_t at = 0;
  if (n.is_field) return squeeze(java_type(sig, &at) + n.member);
  std::string args;
  at = 1;  // past '('
  while (sig[at] != ')') {
    if (!args.empty()) args += ",";
    args += java_type(sig, &at);
  }
  ++at;
  const std::string ret = java_type(sig, &at);
  const std::string member = n.member;
  return squeeze((member == "<init>" ? "" : ret) + member + "(" + args + ")");
}

// Class name -> members of its "-keep class <name> { ... }" block.
std::map<std::string, std::set<std::string>> read_keep_rules(const std::string& text) {
  std::string plain;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    plain += line.substr(0, line.find('#')) + "\n";
  }
  static const char* const kModifiers[] = {"public", "private", "protected", "static",
                                           "native", "final", "synchronized"};
  std::map<std::string, std::set<std::string>> rules;
  const std::string keep = "-keep class ";
  for (size_t at = plain.find(keep); at != std::string::npos; at = plain.find(keep, at + 1)) {
    const size_t open = plain.find('{', at);
    const size_t close = plain.find('}', open);
    if (open == std::string::npos || close == std::string::npos) break;
    const std::string cls = squeeze(plain.substr(at + keep.size(), open - at - keep.size()));
    std::set<std::string>& members = rules[cls];
    std::istringstream body(plain.substr(open + 1, close - open - 1));
    for (std::string m; std::getline(body, m, ';');) {
      std::istringstream words(m);
      std::string kept, w;
      while (words >> w) {
        bool modifier = false;
        for (const char* k : kModifiers) modifier |= kept.empty() && w == k;
        if (!modifier) kept += w;
      }
      if (!kept.empty()) members.insert(kept);
    }
  }
  return rules;
}

// The names of the tables that the rules do not keep, one per line.
std::string missing_from(const std::map<std::string, std::set<std::string>>& rules) {
  std::string missing;
  for (const toviad::jni::JavaName& n : toviad::host::java_names()) {
    if (std::string(n.cls).rfind("java/", 0) == 0) continue;  // the JDK's own
    const std::string cls = dotted(n.cls);
    auto it = rules.find(cls);
    if (it == rules.end()) {
      missing += "class " + cls + "\n";
      continue;
    }
    if (n.member == nullptr) continue;
    const std::string member = rule_form(n);
    if (it->second.count(member) == 0) missing += cls + ": " + member + "\n";
  }
  return missing;
}

std::string shipped_rules() {
  std::ifstream in(TOVIAD_KEEP_RULES);
  EXPECT_TRUE(in.good()) << TOVIAD_KEEP_RULES;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(KeepRules, TheShippedRulesKeepEveryNameTheLibraryLooksUp) {
  const auto rules = read_keep_rules(shipped_rules());
  ASSERT_FALSE(rules.empty());
  EXPECT_EQ(missing_from(rules), "");
}

TEST(KeepRules, TheTablesNameEveryKindOfLookup) {
  // A table left out of java_names() would leave its names unchecked.
  std::set<std::string> seen;
  for (const toviad::jni::JavaName& n : toviad::host::java_names()) {
    if (n.member != nullptr) seen.insert(dotted(n.cls) + "." + n.member);
  }
  for (const char* want : {"com.tovi.ad.Ad_Utils.ad_utils_timer_handler",      // a native
                           "com.tovi.ad.Ad_Utils.setCacheRoot",                // an optional native
                           "com.tovi.ad.Ad_Log.setLevel",                      // an optional class
                           "com.tovi.ad.Ad_Utils.loadCacheRoot",               // asked at load
                           "com.tovi.ad.AdView.ToviAd_ADIF_DisplayStart",      // a call
                           "com.tovi.ad.ToviAdResponseData.<init>",            // a constructor
                           "com.tovi.ad.ToviAdRequestData.intTimeOut"}) {      // a field
    EXPECT_EQ(seen.count(want), 1u) << want;
  }
}

// The rules reader and the signature forms, on rules that miss one name of
// each kind: each is reported.
TEST(KeepRules, AMissingClassFieldMethodOrNativeIsReported) {
  const std::string rules = shipped_rules();
  struct Cut {
    const char* text;         // taken out of the rules
    const char* replacement;  // put in its place
    const char* reported;
  };
  const Cut cuts[] = {
      {"    int intTimeOut;\n", "", "com.tovi.ad.ToviAdRequestData: intintTimeOut\n"},
      {"    void ToviAd_ADIF_DisplayStart(com.tovi.ad.ToviAdResponseData, int, int);\n", "",
       "com.tovi.ad.AdView: voidToviAd_ADIF_DisplayStart(com.tovi.ad.ToviAdResponseData,int,int)\n"},
      {"    void ad_utils_jnitest();\n", "", "com.tovi.ad.Ad_Utils: voidad_utils_jnitest()\n"},
      {"Ad_Timer {\n    <init>();\n}", "Ad_Timer {\n}", "com.tovi.ad.Ad_Timer: <init>()\n"},
      {"-keep class com.tovi.ad.Ad_Log {", "-keepnames class com.tovi.ad.Ad_Log {",
       "class com.tovi.ad.Ad_Log\nclass com.tovi.ad.Ad_Log\n"},
  };
  for (const Cut& c : cuts) {
    std::string cut = rules;
    const size_t at = cut.find(c.text);
    ASSERT_NE(at, std::string::npos) << c.text;
    cut.replace(at, std::string(c.text).size(), c.replacement);
    EXPECT_EQ(missing_from(read_keep_rules(cut)), c.reported) << c.text;
  }
}

}  // namespace
