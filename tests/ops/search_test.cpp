// Searching the mail lists: folding text, matching rows, and reusing the hits of the previous
// keystroke.
#include "search.hpp"

#include <gtest/gtest.h>

#include <random>

#include "substring.hpp"

namespace {

ops::Row row(std::string from, std::string subject, std::string_view body) {
  ops::Row out;
  // Copied before `subject` is moved from below; after the move its content is unspecified.
  out.id = subject;
  out.from = std::move(from);
  out.subject = std::move(subject);
  // Built from out.subject because the parameter has been moved from by now. The sender is not
  // passed in, so a match on the sender has to come from `from`.
  out.text = ops::searchable_text(out.subject, body);
  return out;
}

TEST(SearchFold, LowersEveryScriptAndKeepsWhatItCannotRead) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Several malformed cases put a capital letter right after the bad bytes. In "\xF0\x9F\x98Q" the
  // Q must come out as q, which fails if the decoder swallows it as the missing fourth byte. The
  // NUL case gives its length, since a string made from a bare literal would end at the NUL.
  const std::vector<Case> cases = {
      {"ascii", "Hello, WORLD 42!", "hello, world 42!"},
      {"latin accents", "ÉCOLE Ça ÅNGSTRÖM", "école ça ångström"},
      {"cyrillic", "ЖУРНАЛ Москва", "журнал москва"},
      {"greek, final sigma as sigma", "ΟΔΟΣ οδος", "οδοσ οδοσ"},
      {"four-byte letters", "\U00010400", "\U00010428"},
      {"no case at all", "日本語 😀", "日本語 😀"},
      {"nul kept", std::string("A\0B", 3), std::string("a\0b", 3)},
      {"stray byte", "A\xffZ", "a\xffz"},
      {"truncated sequence at the end", "X\xC3", "x\xC3"},
      {"lead byte without its continuation", "\xC3(", "\xC3("},
      {"truncated four-byte sequence", "\xF0\x9F\x98Q", "\xF0\x9F\x98q"},
      {"encoded surrogate", "\xED\xA0\x80M", "\xED\xA0\x80m"},
      {"overlong slash", "\xC0\xAFK", "\xC0\xAFk"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ops::fold(c.in), c.out) << c.name;
  }
}

TEST(SearchQuery, TermsSplitOnUnicodeSpaceFoldedAndWithoutRepeats) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<std::string> terms;
  };
  // Terms keep the order in which they were typed. In "lun lunch unch" only "lunch" stays, because
  // a row that holds it holds the other two as well.
  const std::vector<Case> cases = {
      {"blank", " \t\n\u00A0\u3000 ", {}},
      {"one word", "  Lunch ", {"lunch"}},
      {"no-break and ideographic spaces", "lunch\u00A0NOON\u3000tea", {"lunch", "noon", "tea"}},
      {"repeats in any case", "tea TEA Tea", {"tea"}},
      {"a term inside another", "lun lunch unch", {"lunch"}},
      {"malformed bytes are part of a term", "a\xff b", {"a\xff", "b"}},
  };
  for (const Case& c : cases) {
    const ops::SearchQuery query(c.typed);
    EXPECT_EQ(query.terms(), c.terms) << c.name;
    EXPECT_EQ(query.empty(), c.terms.empty()) << c.name;
  }
}

TEST(SearchQuery, EveryTermInTheSenderSubjectOrBody) {
  // The subject ends in NOON and the body starts with See, so "noonsee" would be found if the two
  // were joined with nothing between them.
  const ops::Row letter = row("Alice@Mail.Example", "Lunch at NOON", "See you at l'ÉCOLE on Tuesday.\nЖУРНАЛ\n");
  ops::Row bare = letter;
  bare.text = nullptr;  // made without its text: the subject still counts
  struct Case {
    const char* name;
    std::string typed;
    bool found;
    bool found_bare;
  };
  // found_bare is true only where the sender and the subject are enough. "ALICE noon Tuesday"
  // needs the body for its last term, so the row without text fails it.
  const std::vector<Case> cases = {
      {"subject, other case", "lunch", true, true},
      {"sender", "alice@mail", true, true},
      {"body", "tuesday", true, false},
      {"accented upper case finds lower case", "école", true, false},
      {"lower case finds accented upper case", "ÉCOLE", true, false},
      {"cyrillic", "журнал", true, false},
      {"terms from sender, subject and body", "ALICE noon Tuesday", true, false},
      {"one term missing", "lunch friday", false, false},
      {"nothing", "zebra", false, false},
      {"subject and body do not run together", "noonsee", false, false},
      {"malformed bytes", "\xff\xfe", false, false},
      {"blank matches everything", " \t ", true, true},
  };
  for (const Case& c : cases) {
    const ops::SearchQuery query(c.typed);
    EXPECT_EQ(query.matches(letter), c.found) << c.name;
    EXPECT_EQ(query.matches(bare), c.found_bare) << c.name << " (no text)";
  }
  // Malformed bytes in the text are matched as they are.
  EXPECT_TRUE(ops::SearchQuery("b\xffQ").matches(row("x", "s", "a B\xffq c")));
}

// Long texts are scanned many bytes at a time: a term is found wherever it stands, across
// every block edge and at the very end, and a near miss nowhere.
TEST(SearchQuery, FindsATermAtEveryPlaceOfALongText) {
  // The lengths in bytes are 2, 3, 6, 7 and 41, the accented letters taking two bytes each, so
  // both short and long terms cross the block edges.
  const std::vector<std::string> terms = {"ab", "xyz", "needle", "\u00e9b\u00e8ne", std::string(40, 'q') + "!"};
  for (const std::string& term : terms) {
    // The bound lets the last placement end exactly on the final byte: "ab" is tried at 0 to 148
    // in the 150 bytes.
    for (size_t at = 0; at + term.size() <= 150; ++at) {
      std::string body(150, '.');
      body.replace(at, term.size(), term);
      EXPECT_TRUE(ops::SearchQuery(term).matches(row("s@x", "s", body))) << term << " at " << at;
      std::string missed = term;
      // Only the middle byte changes, so for terms of three bytes or more the first and last still
      // fit: "needle" becomes "nee#le". A scan that compared just the ends of a term would report
      // it.
      missed[term.size() / 2] = '#';
      body.replace(at, term.size(), missed);
      EXPECT_FALSE(ops::SearchQuery(term).matches(row("s@x", "s", body))) << term << " missed at " << at;
    }
  }
  // Two letters only, so that most places start a partial match.
  std::mt19937 random(11);
  // The generator has a fixed seed, so a failing round comes back on the next run.
  const auto word = [&](size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
      out.push_back(random() % 2 == 0 ? 'a' : 'b');
    }
    return out;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string body = word(random() % 200);
    const std::string term = word(1 + random() % 9);
    // The sender and subject are empty and the body has no white space, so it is kept as a single
    // word and std::string::find on it gives the right answer to compare with.
    EXPECT_EQ(ops::SearchQuery(term).matches(row("", "", body)), body.find(term) != std::string::npos)
        << term << " in " << body;
  }
}

TEST(SearchSubstring, EdgesOfTheScan) {
  const std::string long_text = std::string(100, 'a') + "needle";
  struct Case {
    std::string_view haystack;
    std::string_view needle;
    bool found;
  };
  // An empty needle is found even in an empty haystack. "needles" matches up to the last byte of
  // long_text and then needs one more, so the scan must not read past the end; "aneedle" starts on
  // the last of the hundred a's.
  const std::vector<Case> cases = {
      {"", "", true},
      {"abc", "", true},
      {"", "a", false},
      {"ab", "abc", false},
      {"abc", "abc", true},
      {"abc", "c", true},
      {long_text, "needle", true},
      {long_text, "needles", false},
      {long_text, "aneedle", true},
      {std::string_view("a\0b", 3), std::string_view("\0b", 2), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ops::contains(c.haystack, c.needle), c.found) << c.haystack << " / " << c.needle;
  }
}

// Row 3 has "lunch" only in its body and lacks "noon", so it is a hit for the first query but not
// for "lunch noon", where every term must be found.
TEST(SearchFilter, GivesMatchingIndicesInOrderAndTestsOnlyThoseWithin) {
  const std::vector<ops::Row> rows = {
      row("bob@mail.example", "tea", "at four"),      row("carol@mail.example", "lunch", "at noon"),
      row("bob@mail.example", "Lunch again", "noon"), row("dave@mail.example", "minutes", "of the lunch"),
      row("erin@mail.example", "hello", "nothing"),
  };
  EXPECT_EQ(ops::filter(rows, ops::SearchQuery("LUNCH")), (std::vector<size_t>{1, 2, 3}));
  EXPECT_EQ(ops::filter(rows, ops::SearchQuery("bob")), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(ops::filter(rows, ops::SearchQuery("lunch noon")), (std::vector<size_t>{1, 2}));
  EXPECT_EQ(ops::filter(rows, ops::SearchQuery("")), (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(ops::filter(rows, ops::SearchQuery("zebra")).empty());
  EXPECT_TRUE(ops::filter({}, ops::SearchQuery("a")).empty());

  const std::vector<size_t> within = {0, 2, 4, 99};  // 99: gone since, skipped
  EXPECT_EQ(ops::filter(rows, ops::SearchQuery("lunch"), &within), (std::vector<size_t>{2}));
  // A blank query matches every row, so here only the bounds check keeps 99 out of the answer.
  EXPECT_EQ(ops::filter(rows, ops::SearchQuery(" "), &within), (std::vector<size_t>{0, 2, 4}));
  // An empty list means that no row is tested, unlike a null pointer, which means all of them.
  const std::vector<size_t> none;
  EXPECT_TRUE(ops::filter(rows, ops::SearchQuery("bob"), &none).empty());
}

// The searchable text keeps each word once, and a query finds in it exactly what it finds in
// the whole folded subject and body.
TEST(SearchText, KeepsEachWordOnceAndFindsWhatTheWholeTextFinds) {
  // Punctuation belongs to the word, so "four," and "four!" are both kept, while the later teas,
  // in any case, add nothing to the one from the subject.
  EXPECT_EQ(*ops::searchable_text("Re: Tea", "tea at FOUR,\n\nTea at four!\u00A0tea\u3000TEA"),
            "re:\ntea\nat\nfour,\nfour!");
  EXPECT_EQ(*ops::searchable_text("", ""), "");
  EXPECT_EQ(*ops::searchable_text(" \t", "\r\n"), "");

  // Words from a small alphabet, so that terms often sit inside words, across words and
  // across the white space between them; malformed bytes among them.
  const std::vector<std::string> pieces = {"a", "b", "ab", "Ba", "é", "É", "\xff", " ", "\n", "\u2003", "\u00A0"};
  std::mt19937 random(7);
  const auto text = [&](size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
      out += pieces[random() % pieces.size()];
    }
    return out;
  };
  for (int round = 0; round < 400; ++round) {
    const std::string subject = text(random() % 6);
    const std::string body = text(random() % 40);
    ops::Row whole;
    // The reference text keeps every repeat and all white space. Both must give the same answer
    // because a term never contains white space: it can only match inside one word, and one copy
    // of that word is enough.
    whole.text = std::make_shared<const std::string>(ops::fold(subject) + "\n" + ops::fold(body));
    ops::Row once;
    once.text = ops::searchable_text(subject, body);
    const std::string typed = text(1 + random() % 4);
    SCOPED_TRACE(subject + " | " + body + " | " + typed);
    EXPECT_EQ(ops::SearchQuery(typed).matches(once), ops::SearchQuery(typed).matches(whole));
  }
}

// A stranger's body of 100,000 distinct words, some repeated: the table of its words keeps
// each once, in the order first seen, and every one of them is found. The table's hash is
// keyed per process (crypto_test shows it), so no words chosen offline collide in it.
TEST(SearchText, ABodyOfAHundredThousandWordsKeepsAndFindsEveryOne) {
  constexpr size_t kWords = 100000;
  // 7919 shares no factor with 100,000, so the product modulo kWords gives each number once, in
  // scattered order: 0, 7919, 15838 and so on. The closing x keeps "w1x" from being found inside
  // "w10x".
  const auto word = [](size_t i) { return "w" + std::to_string(i * 7919 % kWords) + "x"; };
  std::string body;
  std::string expected = "subject";
  for (size_t i = 0; i < kWords; ++i) {
    body += word(i) + " ";
    expected += "\n" + word(i);
  }
  // Two words already seen, one early and the very last, are added to the body but not to
  // `expected`.
  body += word(5) + " " + word(kWords - 1);
  ops::Row row;
  row.text = ops::searchable_text("Subject", body);
  EXPECT_EQ(*row.text, expected);
  for (size_t i : {size_t{0}, size_t{1}, size_t{4242}, kWords - 1}) {
    EXPECT_TRUE(ops::SearchQuery(word(i)).matches(row)) << word(i);
  }
  // The numbers stop at 99999, so this word was never added.
  EXPECT_FALSE(ops::SearchQuery("w100000x").matches(row));
}

// A big folder is shared out among threads in pieces; the hits still come in row order, and
// are those the rows match one by one.
TEST(SearchFilter, BigFoldersGiveTheSameHitsInOrder) {
  std::vector<ops::Row> rows;
  for (size_t i = 0; i < 50000; ++i) {
    // Senders repeat every 7 rows and bodies every 5, so "seven five" hits only multiples of 35,
    // spread over the whole folder.
    rows.push_back(row(i % 7 == 0 ? "seven@mail.example" : "x@mail.example", "s" + std::to_string(i),
                       i % 5 == 0 ? "five" : "other"));
  }
  // Every even row, in ascending order, so the hits within it must be the even ones among all
  // hits.
  std::vector<size_t> within;
  for (size_t i = 0; i < rows.size(); i += 2) {
    within.push_back(i);
  }
  for (const char* typed : {"seven", "five", "seven five", "s1", "nothing"}) {
    SCOPED_TRACE(typed);
    const ops::SearchQuery query(typed);
    std::vector<size_t> one_by_one;
    std::vector<size_t> within_one_by_one;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (query.matches(rows[i])) {
        one_by_one.push_back(i);
        if (i % 2 == 0) {
          within_one_by_one.push_back(i);
        }
      }
    }
    EXPECT_EQ(ops::filter(rows, query), one_by_one);
    EXPECT_EQ(ops::filter(rows, query, &within), within_one_by_one);
  }
}

// When narrows says so, testing the previous hits alone gives what testing every row gives.
TEST(SearchQuery, NarrowsOnlyWhenThePreviousHitsHoldEveryNewOne) {
  const std::vector<ops::Row> rows = {
      row("bob@mail.example", "lunch", "at noon"),
      row("carol@mail.example", "launch", "the boat"),
      row("ab@mail.example", "x", "y"),
      row("dave@mail.example", "Lunch on Tuesday", "bring tea"),
      row("erin@mail.example", "a", "b"),
  };
  struct Case {
    std::string before;
    std::string after;
    bool narrows;
  };
  // A query narrows the previous one when each earlier term sits inside some new term, in any
  // order. "a b" then "ab" does, as "ab" holds both letters; "ab" then "a b" does not, since the
  // last row has an a and a b but no "ab".
  const std::vector<Case> cases = {
      {"", "", true},
      {"", "l", true},
      {"l", "lu", true},
      {"lu", "lun", true},
      {"unch", "lunch", true},
      {"lunch", "LUNCH", true},
      {"lunch", "lunch tue", true},
      {"a b", "ab", true},
      {"tea lunch", "lunch tuesday tea", true},
      {"lu", "l", false},
      {"lunch tue", "lunch", false},
      {"l", "", false},
      {"lunch", "launch", false},
      {"ab", "a b", false},
  };
  for (const Case& c : cases) {
    const ops::SearchQuery before(c.before);
    const ops::SearchQuery after(c.after);
    SCOPED_TRACE("'" + c.before + "' then '" + c.after + "'");
    EXPECT_EQ(after.narrows(before), c.narrows);
    if (c.narrows) {
      // filter can only drop rows from `hits`, never bring one back, so a wrong yes from narrows
      // would lose matches here.
      const std::vector<size_t> hits = ops::filter(rows, before);
      EXPECT_EQ(ops::filter(rows, after, &hits), ops::filter(rows, after));
    }
  }
}

TEST(SearchRow, TextComparesByContentAndMissingIsEmpty) {
  ops::Row a = row("x", "s", "body");
  ops::Row b = a;
  b.text = ops::searchable_text("s", "body");
  // This compares the pointers: the two texts were built separately, so they differ although the
  // rows are equal.
  EXPECT_NE(a.text, b.text);
  EXPECT_EQ(a, b);
  b.text = ops::searchable_text("s", "other");
  EXPECT_NE(a, b);
  a.text = nullptr;
  // A null text and an empty one must count as the same, so the comparison cannot simply
  // dereference both.
  b.text = std::make_shared<const std::string>();
  EXPECT_EQ(a, b);
  EXPECT_EQ(*ops::searchable_text("Tea", "At FOUR"), "tea\nat\nfour");
  // The address is absent from the expected text, which holds the folded words of the subject and
  // body alone.
  EXPECT_EQ(*ops::draft_text({"0123456789abcdef", "Bob@Mail.Example", "Plans", "Friday?", {}, std::nullopt, 5}),
            "plans\nfriday?");
}

}  // namespace
