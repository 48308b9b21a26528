// The transaction scope of a record store: a batch of SimpleDb operations
// that is stored all together or not at all.
//
// SimpleDbTransactions is what a store offers (SimpleDbSqlite does; callers
// holding a plain SimpleDb ask with dynamic_cast). DbTransaction is the scope
// a caller writes: it begins on construction and rolls back on destruction
// unless commit() was called, so an exception leaving the scope undoes the
// batch.
//
// Scopes nest by joining: an inner begin joins the open transaction, an inner
// commit only closes the inner scope, and an inner rollback dooms the whole
// transaction, so the outermost commit then rolls everything back and throws
// instead of storing part of the batch.
#pragma once

#include "TypeName.h"

namespace Tavela {
namespace Foundation {

class SimpleDbTransactions {
public:
    // Opens a scope: the outermost one starts a transaction, inner ones join it.
    virtual void begin() = 0;
    // Closes the innermost scope; the outermost one stores the batch. It ends
    // the scope whether it succeeds or throws: on failure nothing of the
    // batch is stored. AppError when no scope is open or when an inner scope
    // rolled back.
    virtual void commit() = 0;
    // Closes the innermost scope and undoes the whole transaction (at once
    // for the outermost scope, at its commit for an inner one). AppError when
    // no scope is open.
    virtual void rollback() = 0;
    virtual ~SimpleDbTransactions() = default;
};

class DbTransaction {
public:
    // Begins a scope on the store.
    explicit DbTransaction(SimpleDbTransactions& store) : m_store(&store) { m_store->begin(); }
    // A null store (one that offers no transactions) gives a scope that does
    // nothing, so callers need not branch.
    explicit DbTransaction(SimpleDbTransactions* store) : m_store(store) {
        if (m_store) m_store->begin();
    }
    DbTransaction(const DbTransaction&) = delete;
    DbTransaction& operator=(const DbTransaction&) = delete;

    // Rolls back unless committed; never throws.
    ~DbTransaction() {
        if (!m_store || m_done) return;
        try {
            m_store->rollback();
        } catch (...) {
            // A destructor may be running because of another exception; the
            // store ends the scope even when its rollback fails.
        }
    }

    // Commits the scope once; a second call does nothing.
    void commit() {
        if (!m_store || m_done) return;
        m_done = true;  // the store ends the scope even when commit throws
        m_store->commit();
    }

private:
    SimpleDbTransactions* m_store;
    bool m_done = false;
};

}  // namespace Foundation
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Foundation::SimpleDbTransactions)
