/*
 * Generates the bus description of the server: the table of eight count methods and the
 * introspection XML for the factory and for one object. The method table is built once on first
 * use and then shared; FindCountMethod searches it by exact name. Factory XML holds the
 * CreateObject interface, the introspection interface and one child node per name passed in.
 * Object XML holds the count methods, AddCount, Release, the Advise and Unadvise pair and
 * introspection. Both start with the same doctype header.
 */
#include "test_server/type_library.h"

namespace karvel::server::tlb {
namespace {

// The doctype header at the top of both introspection documents.
const char kDocType[] =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";

QString IntrospectableXml()
{
    return QStringLiteral("  <interface name=\"%1\">\n"
                          "    <method name=\"Introspect\">\n"
                          "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "  </interface>\n")
        .arg(QLatin1StringView(kIntrospectableInterface));
}

// Every count method takes the same four input arguments, in the order of the "ysdd" signature;
// the dispatch id is attached as an annotation.
QString CountMethodXml(const TCountMethod& method)
{
    return QStringLiteral("    <method name=\"%1\">\n"
                          "      <arg name=\"NetNum\" type=\"y\" direction=\"in\"/>\n"
                          "      <arg name=\"Product\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"Count_C\" type=\"d\" direction=\"in\"/>\n"
                          "      <arg name=\"Count_D\" type=\"d\" direction=\"in\"/>\n"
                          "      <annotation name=\"KarvelC.DispId\" value=\"%2\"/>\n"
                          "    </method>\n")
        .arg(method.name)
        .arg(method.dispId);
}

} // namespace

const QList<TCountMethod>& CountMethods()
{
    // A function-local static, so the language guarantees it is initialised once, even with
    // concurrent first calls.
    static const QList<TCountMethod> methods = [] {
        QList<TCountMethod> list;
        for (int line = 1; line <= 4; ++line)
            list.append({QStringLiteral("AddCountLine%1").arg(line), 200 + line, line});
        for (int line = 1; line <= 4; ++line)
            list.append({QStringLiteral("AddQXCountLine%1").arg(line), 204 + line, line});
        return list;
    }();
    return methods;
}

std::optional<TCountMethod> FindCountMethod(const QString& name)
{
    for (const TCountMethod& method : CountMethods()) {
        // The match is case-sensitive; an unknown name yields no value.
        if (method.name == name)
            return method;
    }
    return std::nullopt;
}

QString FactoryPath(const QString& identifier)
{
    QString path = identifier;
    // The program identifier KarvelC.DataControlServ gives /KarvelC/DataControlServ.
    path.replace(u'.', u'/');
    return u'/' + path;
}

QString FactoryIntrospection(const QStringList& children)
{
    QString xml = QLatin1StringView(kDocType) + QStringLiteral("<node>\n");
    xml += QStringLiteral("  <interface name=\"%1\">\n"
                          "    <method name=\"CreateObject\">\n"
                          "      <arg name=\"object\" type=\"o\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "  </interface>\n")
               .arg(QLatin1StringView(kFactoryInterface));
    xml += IntrospectableXml();
    for (const QString& child : children)
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(child);
    return xml + QStringLiteral("</node>\n");
}

QString AddCountIntrospection()
{
    // The six arguments follow the order of the "yysdds" signature.
    return QStringLiteral("  <interface name=\"%1\">\n"
                          "    <method name=\"%2\">\n"
                          "      <arg name=\"line\" type=\"y\" direction=\"in\"/>\n"
                          "      <arg name=\"netnum\" type=\"y\" direction=\"in\"/>\n"
                          "      <arg name=\"product\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"count_c\" type=\"d\" direction=\"in\"/>\n"
                          "      <arg name=\"count_d\" type=\"d\" direction=\"in\"/>\n"
                          "      <arg name=\"change_id\" type=\"s\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "  </interface>\n")
        .arg(QLatin1StringView(kDispatch2Interface), QLatin1StringView(kAddCountMethod));
}

QString ObjectIntrospection()
{
    QString xml = QLatin1StringView(kDocType) + QStringLiteral("<node>\n");
    xml += QStringLiteral("  <interface name=\"%1\">\n").arg(QLatin1StringView(kDispatchInterface));
    // Same order as CountMethods, so the dispatch ids appear in ascending order.
    for (const TCountMethod& method : CountMethods())
        xml += CountMethodXml(method);
    xml += QStringLiteral("  </interface>\n");
    xml += AddCountIntrospection();
    xml += QStringLiteral("  <interface name=\"%1\">\n"
                          "    <method name=\"Release\"/>\n"
                          "  </interface>\n")
               .arg(QLatin1StringView(kUnknownInterface));
    xml += QStringLiteral("  <interface name=\"%1\">\n"
                          "    <method name=\"Advise\">\n"
                          "      <arg name=\"bus_name\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"path\" type=\"o\" direction=\"in\"/>\n"
                          "      <arg name=\"cookie\" type=\"u\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "    <method name=\"Unadvise\">\n"
                          "      <arg name=\"cookie\" type=\"u\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "  </interface>\n")
               .arg(QLatin1StringView(kConnectionPointInterface));
    xml += IntrospectableXml();
    return xml + QStringLiteral("</node>\n");
}

} // namespace karvel::server::tlb
