// Page descriptions: what each description gives a page (options, include
// entries with their flags, depths and selects) and how it fails.
#include "server4/query/pageparser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server4/query/page.h"
#include "server4/query/queryerrors.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

// The page's settings as text: options, then each include as
// "flags/depth[h][k]:select,select" with selects as kind hex (a count or a
// field id's first part after '=').
std::string Shape(const CPage& page) {
  std::string out;
  if (page.SortsByRelevance()) out += "rel ";
  if (page.UniverseIncluded()) out += "univ ";
  if (page.DependsOnHits()) out += "hits ";
  if (page.ShowsQueryResults()) out += "shows ";
  if (page.HasPartition()) out += "part ";
  for (uint16_t i = 0; i < page.GetIncludeCount(); ++i) {
    const CIncludeSet* entry = page.GetInclude(i);
    char head[48];
    snprintf(head, sizeof head, "[%x/%u%s%s:", entry->m_flags, entry->m_depth,
             entry->m_fHighlight ? "h" : "", entry->m_fKeywordInContext ? "k" : "");
    out += head;
    uint16_t selects = 0;
    for (TDListIterator<CSelect> it(entry->m_selects); CSelect* s = it.Current(); ++it) {
      char select[32];
      if (s->m_kind == kSelectKwic) {
        snprintf(select, sizeof select, "%s%x=%u", selects ? "," : "", s->m_kind, s->GetCount());
      } else if (s->m_kind == kSelectField) {
        snprintf(select, sizeof select, "%s%x=%x", selects ? "," : "", s->m_kind,
                 s->GetFieldID().part[0]);
      } else {
        snprintf(select, sizeof select, "%s%x", selects ? "," : "", s->m_kind);
      }
      out += select;
      ++selects;
    }
    EXPECT_EQ(selects, entry->m_selectCount);
    out += "]";
  }
  return out;
}

struct Case {
  const char* description;
  const char* shape;
};

TEST(PageDescription, EntriesOptionsAndSelects) {
  const Case cases[] = {
      // The default description.
      {CPage::s_szDefaultDescription, "univ shows [1/0h:8,100]"},
      // A depth of 0 is raised to 1; large ones are kept within 16 bits.
      {"[include: [toc, 0]]", "[80/1:]"},
      {"[include: [toc, 3][heading]]", "[80/3:80]"},
      {"[include: [hittoc, 2]]", "hits [40/2:]"},
      {"[include: [toc, 4000000000]]", "[80/65535:]"},
      // Sort and include.
      {"[sort: [relevance]][include: [universe]]", "rel univ [1/0:]"},
      {"[include: [hitrecords]] [sort: [relevance]]", "rel hits [8/0:]"},
      // Selects are kept in order, each once per keyword.
      {"[include: [tag][tag]]", "[0/0:8,8]"},
      {"[include: [heading]][include: [universe]]", "univ [0/0:80][1/0:]"},
      // Flags combine.
      {"[include: [tagged][nottagged][toctagged][reconcileneeded][reconciled]]", "[706/0:]"},
      {"[include: [hitrecords][hitparts][hitpartheadings]]", "hits [38/0:]"},
      // Every select kind.
      {"[include: [fulltext][branchinfo][hitcount][relevancewt][tag][toctag][heading]"
       "[fullheading][isreconcileneeded][isreconciled]]",
       "shows [0/0:100,4,2,1,8,800,80,40,10,20]"},
      {"[include: [kwik, 5][kwic, 70000]]", "shows [0/0k:400=5,400=70000]"},
      {"[include: [field, a.b.c.d]]", "[0/0:200=a]"},
      {"[include: [highlight][partition]]", "shows part [0/0h:]"},
      // Keywords are case-insensitive; blanks are allowed.
      {"  [INCLUDE:[Universe] [FullText]]  ", "univ [1/0:100]"},
      // No include at all.
      {"[sort: [relevance]]", "rel "},
      {"[include]", "[0/0:]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    CPage page;
    const CException e = arbortest::Raised([&] { page.ParseDescription(c.description); });
    ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
    EXPECT_EQ(Shape(page), c.shape);
  }
}

TEST(PageDescription, FieldIdIsCopiedWhole) {
  CPage page;
  page.ParseDescription("[include: [field, 1.2.3.ffffffff]]");
  ASSERT_EQ(page.GetIncludeCount(), 1);
  const CSelect* s = page.GetInclude(0)->m_selects.PeekHead();
  ASSERT_NE(s, nullptr);
  const tagCRPID expected{{1, 2, 3, 0xffffffffu}};
  const tagCRPID id = s->GetFieldID();
  EXPECT_EQ(memcmp(&id, &expected, sizeof expected), 0);
}

struct ErrorCase {
  const char* description;
  unsigned message;
  unsigned position;
};

TEST(PageDescription, Errors) {
  const ErrorCase cases[] = {
      // The grammar's own errors.
      {"[universe]", kMsgPageDescription, 0},
      {"[include: [universe]] text", kMsgPageDescription, 22},
      {"[sort: [universe]]", kMsgPageSort, 7},
      {"[sort]", kMsgPageSort, 5},
      {"[include: [include]]", kMsgPageInclude, 10},
      {"[include: [sort: [relevance]]]", kMsgPageInclude, 10},
      {"[include: [bogus]]", kMsgPageInclude, 10},
      {"[include: words]", kMsgPageInclude, 10},
      // A field is named by its id only: a name is refused where it stands.
      {"[include: [field, Title]]", kMsgPageInclude, 18},
      {"[include: [field, 1.2]]", kMsgPageInclude, 18},
      // The parser tool's errors keep their numbers.
      {"[include: [field]]", kMsgQueryIdOrText, 16},
      {"[include: [toc]]", kMsgQueryNumber, 14},
      {"[include: [toc, x]]", kMsgQueryNumber, 16},
      {"[include: [kwic, -1]]", kMsgQueryNumber, 17},
      {"[sort: [relevance][relevance]]", kMsgQueryClose, 18},
      {"[include: [universe, 3]]", kMsgQueryClose, 21},
      {"[include: [universe]", kMsgQueryClose, 20},
      {"[include: [universe]]]", kMsgQueryEnd, 21},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.description);
    CPage page;
    const CException e = arbortest::Raised([&] { page.ParseDescription(c.description); });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlacePageParse);
    char expected[CException::kTextSize + 1];
    CException::SetErrorString(expected, 1, false, kPlacePageParse, c.message, c.position);
    EXPECT_STREQ(e.GetMessage(), expected);
    // A failed description leaves no include entries behind.
    EXPECT_EQ(page.GetIncludeCount(), 0);
    EXPECT_EQ(page.GetIncludes(), nullptr);
  }
}

TEST(PageDescription, ErrorNumbersToMessages) {
  for (int error = CParserToolBase::PE_TEXT; error <= CParserToolBase::PE_END; ++error) {
    EXPECT_EQ(CPageParser::ErrorToMessage(error), 7000u + static_cast<unsigned>(error));
  }
  EXPECT_EQ(CPageParser::ErrorToMessage(CParserToolBase::PE_MEMORY), kMsgQueryNoMemory);
  EXPECT_EQ(CPageParser::ErrorToMessage(CPageParser::PPE_DESCRIPTION), 7050u);
  EXPECT_EQ(CPageParser::ErrorToMessage(CPageParser::PPE_SORT), 7051u);
  EXPECT_EQ(CPageParser::ErrorToMessage(CPageParser::PPE_INCLUDE), 7052u);
}

}  // namespace
