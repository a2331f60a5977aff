/*
 * Answers whether a word belongs to a language's list of small function words. The lists are
 * string literals indexed by the language's number and checked at compile time for their spacing
 * and word counts. The folded lookup settles a few exact spellings first, lower-cases the word and
 * passes it to the byte-for-byte lookup, which scans the list from the front. Nothing here changes
 * after compilation, so the lookups need no order of calls or locking.
 */
#include "input/adaptation/stop_words.hpp"

#include <array>
#include <string>

#include "input/adaptation/characters.hpp"

namespace ruva::input::adaptation {

namespace {

struct StopWords {
  std::string_view words;
  std::size_t count;  // checked against the text below, so an edit cannot drop a word silently
};

// Counts separators and adds one, so "je tu il" has two spaces and gives 3. A doubled or outer
// space would count as a word, so the result holds only for text that well_formed accepts.
constexpr std::size_t count_words(std::string_view words) {
  std::size_t count = words.empty() ? 0 : 1;
  for (char c : words) count += c == ' ' ? 1 : 0;
  return count;
}

// Words are separated by single spaces, with none at either end.
constexpr bool well_formed(std::string_view words) {
  // The empty test must come first, because front() and back() are undefined on an empty view.
  return !words.empty() && words.front() != ' ' && words.back() != ' ' &&
         words.find("  ") == std::string_view::npos;
}

// The position in the array is the language's number, so reordering entries would give a language
// another's words. Adjacent literals are joined as they stand: a piece that lost its closing space
// would fuse two words, such as "einer" and "eines", and leave the count one short. The counts are
// of entries, so a repeated word counts each time.
constexpr std::array<StopWords, 9> kStopWords = {{
    {"ich wir du ihr er sie es das dies diese dieser dieses diesen diesem der die den dem des ein eine einer "
     "eines einen einem und oder aber denn sondern doch auch noch schon nur nicht kein keine keiner keines "
     "keinen keinem mit ohne für von zu zum zur bei nach vor über unter durch gegen aus in im ins an am auf "
     "als wie wenn weil dass damit obwohl ob bis seit während bevor nachdem falls so dann jetzt hier dort "
     "heute morgen gestern immer nie wieder bitte danke hallo gerne sehr mehr weniger etwas nichts alles "
     "alle man mich dich sich uns euch mein meine dein deine sein seine unser unsere euer eure ist sind bin "
     "bist seid war waren wird werden wurde wurden habe hast hat haben kann kannst können könnte muss "
     "müssen soll sollen sollte darf dürfen will wollen möchte geht kommt gibt macht",
     148},
    {"i we you he she it they this that these those the a an and or but because if when while although as "
     "so then now here there please thanks hello my your our their his her its to from with without for "
     "of in on at by about into is are am was were be been have has had do does did can could should "
     "would will may might must not no yes also just only very more less some any all each what which who "
     "how why where let let's",
     92},
    {"je tu il elle nous vous ils elles ce cette ces le la les un une des du de et ou mais car donc avec "
     "sans pour dans sur sous en au aux mon ma mes ton ta tes son sa ses notre votre leur leurs que qui "
     "quand comment pourquoi si alors ici est sont merci bonjour",
     58},
    {"yo tú él ella nosotros nosotras vosotros ustedes ellos ellas el la los las un una unos unas y o pero "
     "porque con sin para por en de del al mi mis tu tus su sus nuestro nuestra que cuando como si "
     "entonces aquí es son gracias hola",
     48},
    {"io tu lui lei noi voi loro il lo la i gli le un uno una e o ma perché con senza per in di da a al "
     "del mio mia tuo tua suo sua nostro nostra che quando come se allora qui è sono grazie ciao",
     47},
    {"eu tu ele ela nós vocês eles elas o a os as um uma uns umas e ou mas porque com sem para por em de "
     "do da meu minha seu sua nosso nossa que quando como se então aqui é são obrigado obrigada olá",
     45},
    // "zijn" stands twice (the pronoun and the verb).
    {"ik jij je hij zij ze wij we jullie het dit dat deze die de een en of maar want omdat met zonder voor "
     "van in op aan naar mijn jouw zijn haar ons onze hun als wanneer hoe dan hier is ben bent zijn was "
     "waren dank hallo",
     49},
    {"я ты он она оно мы вы они это этот эта эти и или но потому если когда как что чтобы с со без для в "
     "на из к у мой моя твой наш ваш его её их здесь там сейчас есть был была были будет будут спасибо "
     "привет",
     49},
    {"ben sen o biz siz onlar bu şu ve veya ama çünkü eğer ile için bir benim senin bizim sizin onların "
     "burada şimdi nasıl ne neden merhaba teşekkür",
     28},
}};

// An entry left out at the end of the array would be filled with empty text, which well_formed
// rejects, so that too stops the build.
constexpr bool lists_hold_their_counts() {
  for (const auto& list : kStopWords)
    if (!well_formed(list.words) || count_words(list.words) != list.count) return false;
  return true;
}
static_assert(lists_hold_their_counts(), "a stop-word list lost or gained a word");

// Goes on after each match, so the inserted text is not searched again. `from` must not be empty:
// it would match at the same place forever.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string replaced;
  replaced.reserve(text.size());
  for (std::size_t at = 0;;) {
    const auto found = text.find(from, at);
    // With no further match, found is npos and the length is larger than what is left; substr cuts
    // it to the rest of the text.
    replaced.append(text.substr(at, found - at));
    if (found == std::string_view::npos) return replaced;
    replaced.append(to);
    at = found + from.size();
  }
}

}  // namespace

// The view points into string literals, so it stays valid for the whole run.
std::string_view stop_word_list(ContextLanguage language) {
  return language < kStopWords.size() ? kStopWords[language].words : std::string_view{};
}

// An empty `word` matches nothing, since the checked spacing leaves no empty word between
// separators.
bool is_stop_word(std::string_view word, ContextLanguage language) {
  std::string_view rest = stop_word_list(language);
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    // At the last word space is npos, so substr takes all that remains.
    if (rest.substr(0, space) == word) return true;
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  }
  return false;
}

bool is_stop_word_folded(ContextLanguage language, std::string_view word) {
  if (language >= kStopWords.size()) return false;
  // Compared before folding, since lower-casing would lose the difference: "Sie" is refused, while
  // "sie" and "SIE" both reach the list as "sie".
  if (language == 0 && (word == "Sie" || word == "Ihr")) return false;
  if (language == 1 && word == "I") return false;
  if (language == kTurkish) {
    // Turkish dotted and dotless i, which the root locale's mapping does not know.
    const std::string dotted_lowered = replace_all(word, "\u0130", "i");
    // "NASIL" becomes "NASıL" and then "nasıl", which is listed; lower-casing alone would give
    // "nasil" and miss it.
    return is_stop_word(to_lower(replace_all(dotted_lowered, "I", "\u0131")), language);
  }
  return is_stop_word(to_lower(word), language);
}

}  // namespace ruva::input::adaptation
