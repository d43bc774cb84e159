/*
 * Gives both document classes run-time type information; CVarnokDoc can also be created
 * dynamically.
 */
#include "VarnokDoc.h"

IMPLEMENT_DYNAMIC(CDocument, CObject)
IMPLEMENT_DYNCREATE(CVarnokDoc, CDocument)
