// The document class as the document templates create it: by its class name.
#include "app/survey/VarnokDoc.h"
#include "platform/Archive.h"

#include <gtest/gtest.h>

#include <memory>

TEST(VarnokDoc, CreatedByClassNameAndNeverArchived)
{
    ASSERT_EQ(CRuntimeClass::FromName("CVarnokDoc"), RUNTIME_CLASS(CVarnokDoc));
    std::unique_ptr<CObject> doc(CRuntimeClass::CreateObject("CVarnokDoc"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->GetRuntimeClass(), RUNTIME_CLASS(CVarnokDoc));
    EXPECT_TRUE(doc->IsKindOf(RUNTIME_CLASS(CDocument)));
    EXPECT_NE(dynamic_cast<CVarnokDoc*>(doc.get()), nullptr);
    // The abstract base is known only as a base.
    EXPECT_EQ(CRuntimeClass::CreateObject("CDocument"), nullptr);

    // Documents hold no data: the survey file never carries one.
    EXPECT_FALSE(doc->IsSerializable());
    CMemFile f;
    CArchive ar(&f, CArchive::store);
    try {
        ar << doc.get();
        ADD_FAILURE() << "a document was archived";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::badClass);
    }
}
