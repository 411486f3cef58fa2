/*
 * Turns the text of a code requirement into a tree of nodes and judges that tree against the facts
 * about one bundle. The text goes through the tokenizer into a recursive-descent parser, where
 * `or` binds loosest, then `and`, then `!`. The first problem throws, and compileRequirement turns
 * that into a null result with a message. Judging walks the finished tree from its root, stops as
 * soon as the answer is settled and asks for a fact only on reaching a clause that needs it,
 * leaving a reason on failure.
 */
#include "Platform/CodeSigning/Requirement.h"

#include <QStringList>

#include <optional>
#include <stdexcept>

namespace CodeSigning {

// A chain of `and` or `or` is one node with a list of clauses, not a nest of
// pairs: its length is up to the text, and a nest as deep as the chain is long
// would recurse that deep when judged and when freed. Only `!` and parentheses
// nest, and the parser bounds those.
struct Requirement::Node {
    enum class Kind { identifier, anchor, leafOU, notarized, negation, conjunction, disjunction };
    Kind kind;
    QString value;
    std::vector<std::unique_ptr<Node>> clauses; // negation: one; conjunction, disjunction: two or more
};

namespace {

using Node = Requirement::Node;

struct Token {
    enum class Kind { word, string, open, close, lbracket, rbracket, bang, equals, end };
    Kind kind;
    QString text;
    qsizetype position;
};

// Carries the message out of the tokenizer and the parser to compileRequirement, which catches it.
class CompileError : public std::runtime_error
{
public:
    explicit CompileError(const QString &why) : std::runtime_error(why.toStdString()) {}
};

bool isWordChar(QChar c)
{
    // The dot is part of a word, so `subject.OU` arrives as one token, which parsePrimary relies
    // on.
    return c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-';
}

std::optional<Token::Kind> punctuationKind(QChar c)
{
    switch (c.unicode()) {
    case '(': return Token::Kind::open;
    case ')': return Token::Kind::close;
    case '[': return Token::Kind::lbracket;
    case ']': return Token::Kind::rbracket;
    case '!': return Token::Kind::bang;
    case '=': return Token::Kind::equals;
    default: return std::nullopt;
    }
}

// Reads the double-quoted string that starts at `i`, leaving `i` just past its closing quote.
QString readString(const QString &text, qsizetype &i)
{
    const qsizetype start = i;
    QString value;
    ++i;
    for (;;) {
        if (i >= text.size())
            throw CompileError(QStringLiteral("unterminated string at offset %1").arg(start));
        const QChar d = text[i];
        if (d == u'"') {
            ++i;
            return value;
        }
        if (d == u'\n' || d == u'\r')
            throw CompileError(QStringLiteral("line break inside a string at offset %1").arg(i));
        if (d == u'\\') {
            // Only a quote or a backslash may follow a backslash. The bounds test comes first, so
            // a backslash at the end of the text is an error and not a read past it.
            if (i + 1 >= text.size() || (text[i + 1] != u'"' && text[i + 1] != u'\\'))
                throw CompileError(QStringLiteral("unknown escape at offset %1").arg(i));
            value.append(text[i + 1]);
            i += 2;
            continue;
        }
        value.append(d);
        ++i;
    }
}

std::vector<Token> tokenize(const QString &text)
{
    std::vector<Token> tokens;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            ++i;
            continue;
        }
        const qsizetype start = i;
        if (const auto kind = punctuationKind(c)) {
            tokens.push_back({*kind, {}, start});
            ++i;
            continue;
        }
        if (c == u'"') {
            QString value = readString(text, i);
            tokens.push_back({Token::Kind::string, std::move(value), start});
            continue;
        }
        if (isWordChar(c)) {
            while (i < text.size() && isWordChar(text[i]))
                ++i;
            tokens.push_back({Token::Kind::word, text.mid(start, i - start), start});
            continue;
        }
        throw CompileError(QStringLiteral("unexpected character '%1' at offset %2").arg(c).arg(start));
    }
    // The end token is there even for empty text, so the parser has a token to look at and need
    // not test for an empty list.
    tokens.push_back({Token::Kind::end, {}, text.size()});
    return tokens;
}

class Parser
{
public:
    explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    std::unique_ptr<Node> parseAll()
    {
        auto root = parseOr();
        // A complete requirement may still be followed by leftovers, as in `notarized notarized`:
        // the chains stop at the second word and this test refuses it.
        if (peek().kind != Token::Kind::end)
            throw unexpected();
        return root;
    }

private:
    const Token &peek() const { return m_tokens[m_next]; }
    // Steps forward but stays on the final end token, so m_next remains a valid index for peek
    // however often this is called.
    const Token &take() { return m_tokens[m_next < m_tokens.size() - 1 ? m_next++ : m_next]; }
    bool peekWord(const char *word) const { return peek().kind == Token::Kind::word && peek().text == QLatin1String(word); }
    CompileError unexpected() const
    {
        if (peek().kind == Token::Kind::end)
            return CompileError(QStringLiteral("unexpected end of requirement"));
        return CompileError(QStringLiteral("unexpected token at offset %1").arg(peek().position));
    }
    void expect(Token::Kind kind)
    {
        if (peek().kind != kind)
            throw unexpected();
        take();
    }
    void expectWord(const char *word)
    {
        if (!peekWord(word))
            throw unexpected();
        take();
    }
    QString expectString()
    {
        if (peek().kind != Token::Kind::string)
            throw unexpected();
        return take().text;
    }

    static std::unique_ptr<Node> leaf(Node::Kind kind, QString value = {})
    {
        return std::make_unique<Node>(Node{kind, std::move(value), {}});
    }

    // Clauses joined by `word`, each read by `parseClause`; a single clause stands for itself.
    template<typename ParseClause>
    std::unique_ptr<Node> parseChain(const char *word, Node::Kind kind, ParseClause parseClause)
    {
        auto first = parseClause();
        if (!peekWord(word))
            return first;
        auto chain = leaf(kind);
        chain->clauses.push_back(std::move(first));
        while (peekWord(word)) {
            take();
            chain->clauses.push_back(parseClause());
        }
        return chain;
    }

    // `a or b and c` becomes a disjunction of a and the conjunction of b and c, since each clause
    // of an `or` is read as a whole `and` chain.
    std::unique_ptr<Node> parseOr()
    {
        return parseChain("or", Node::Kind::disjunction, [this] { return parseAnd(); });
    }

    std::unique_ptr<Node> parseAnd()
    {
        return parseChain("and", Node::Kind::conjunction, [this] { return parseUnary(); });
    }

    std::unique_ptr<Node> parseUnary()
    {
        // Bounds the recursion of "!!!…" and "(((…" on any text.
        if (++m_depth > kMaxDepth)
            throw CompileError(QStringLiteral("requirement nested too deeply"));
        // Gives the level back on every way out, a throw included, so the depth counts nesting and
        // not length: in `!a and !b` both halves reach depth 2 and the count does not get to 4.
        struct Leave {
            int &depth;
            ~Leave() { --depth; }
        } leave{m_depth};
        if (peek().kind == Token::Kind::bang) {
            take();
            auto negation = leaf(Node::Kind::negation);
            negation->clauses.push_back(parseUnary());
            return negation;
        }
        return parsePrimary();
    }

    std::unique_ptr<Node> parsePrimary()
    {
        if (peek().kind == Token::Kind::open) {
            take();
            // Starts again at the loosest operator, which lets parentheses hold a whole `or`. They
            // get no node of their own; the inner tree takes their place.
            auto inner = parseOr();
            expect(Token::Kind::close);
            return inner;
        }
        if (peekWord("identifier")) {
            take();
            // The equals sign is optional here: `identifier "x"` and `identifier = "x"` give the
            // same node. The certificate clause below insists on it.
            if (peek().kind == Token::Kind::equals)
                take();
            return leaf(Node::Kind::identifier, expectString());
        }
        if (peekWord("anchor")) {
            take();
            expectWord("apple");
            expectWord("generic");
            return leaf(Node::Kind::anchor);
        }
        if (peekWord("certificate")) {
            take();
            expectWord("leaf");
            expect(Token::Kind::lbracket);
            expectWord("subject.OU");
            expect(Token::Kind::rbracket);
            expect(Token::Kind::equals);
            return leaf(Node::Kind::leafOU, expectString());
        }
        if (peekWord("notarized")) {
            take();
            return leaf(Node::Kind::notarized);
        }
        throw unexpected();
    }

    // With 63 `!` before `notarized` parseUnary reaches depth 64 and passes; one more makes 65 and
    // is refused. An open parenthesis costs one level as well.
    static constexpr int kMaxDepth = 64;
    std::vector<Token> m_tokens;
    size_t m_next = 0;
    int m_depth = 0;
};

// Writes `why` only when it returns false, and `why` must not be null. A clause that holds leaves
// it alone, so isSatisfiedBy ends up with an empty reason on success.
bool evaluate(const Node &node, const RequirementFacts &facts, QString *why)
{
    switch (node.kind) {
    case Node::Kind::identifier:
        if (facts.identifier == node.value)
            return true;
        *why = QStringLiteral("the signing identifier \"%1\" is not \"%2\"").arg(facts.identifier, node.value);
        return false;
    case Node::Kind::anchor: {
        QString reason;
        // An empty function counts as a clause that fails, here and in the two other clauses that
        // call one.
        if (facts.anchored && facts.anchored(&reason))
            return true;
        *why = QStringLiteral("the signing certificate does not lead to a trusted anchor");
        if (!reason.isEmpty())
            *why += QStringLiteral(" (%1)").arg(reason);
        return false;
    }
    case Node::Kind::leafOU: {
        const auto unit = facts.leafOrganizationalUnit ? facts.leafOrganizationalUnit() : std::nullopt;
        if (unit && *unit == node.value)
            return true;
        *why = unit ? QStringLiteral("the signing certificate belongs to team \"%1\", not \"%2\"").arg(*unit, node.value)
                    : QStringLiteral("the signing certificate names no single team, expected \"%1\"").arg(node.value);
        return false;
    }
    case Node::Kind::notarized: {
        QString reason;
        if (facts.notarized && facts.notarized(&reason))
            return true;
        *why = QStringLiteral("the code is not notarized");
        if (!reason.isEmpty())
            *why += QStringLiteral(" (%1)").arg(reason);
        return false;
    }
    case Node::Kind::negation: {
        QString ignored;
        if (!evaluate(*node.clauses.front(), facts, &ignored))
            return true;
        *why = QStringLiteral("a negated clause holds");
        return false;
    }
    case Node::Kind::conjunction:
        // The first clause that fails says why.
        for (const auto &clause : node.clauses) {
            // Stopping here also spares the costly facts: in `identifier "a" and notarized` a
            // wrong identifier settles the answer before notarization is asked for.
            if (!evaluate(*clause, facts, why))
                return false;
        }
        return true;
    case Node::Kind::disjunction: {
        // Every clause failed: each one's reason, in order.
        QStringList reasons;
        for (const auto &clause : node.clauses) {
            QString reason;
            if (evaluate(*clause, facts, &reason))
                return true;
            reasons.append(reason);
        }
        *why = reasons.join(QStringLiteral(", and "));
        return false;
    }
    }
    return false;
}

} // namespace

Requirement::Requirement(std::unique_ptr<Node> root) : m_root(std::move(root)) {}
// Defined here, where Node is complete, because unique_ptr needs the full type to delete it.
Requirement::~Requirement() = default;

bool Requirement::isSatisfiedBy(const RequirementFacts &facts, QString *why) const
{
    QString reason;
    // Judged into a local string, so the caller may pass a null `why`; otherwise it is overwritten
    // on success too, with empty text.
    const bool satisfied = evaluate(*m_root, facts, &reason);
    if (why)
        *why = reason;
    return satisfied;
}

// Returns null on bad text, with the reason in `error` if one is given; on success `error` is left
// untouched. Only CompileError becomes a null result: other exceptions, such as a failed
// allocation, go on to the caller.
std::unique_ptr<Requirement> compileRequirement(const QString &text, QString *error)
{
    try {
        Parser parser(tokenize(text));
        return std::make_unique<Requirement>(parser.parseAll());
    } catch (const CompileError &failure) {
        if (error)
            *error = QString::fromStdString(failure.what());
        return nullptr;
    }
}

} // namespace CodeSigning
