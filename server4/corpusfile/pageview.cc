#include "server4/corpusfile/pageview.h"

#include "server4/corpusfile/pagetrans.h"

ARBOR_CONTEXT_INIT TIContextStruct<CTaskContext, CDList> CPageFileView::sm_pCorpusList;
ARBOR_CONTEXT_INIT TIContextStruct<CTaskContext, CDList> CPageFileViewReference::sm_pPageFileList;
