// A package feed of the API stand-in, as a package-exchange server gives
// it: (id, sequence, title) entries whose packages the tvcp stand-in finds
// under its remote folder's pkgs/ID/, published now.
#pragma once

#include <QDateTime>

#include <string>
#include <tuple>
#include <vector>

namespace drivetest {

inline std::string feedOf(const std::vector<std::tuple<std::string, int, std::string>>& entries) {
    const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    std::string out = "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Inbox</title>";
    for (const auto& [id, sequence, title] : entries)
        out += "<entry><id>" + id + "</id><title>" + title + "</title><published>" + now + "</published><updated>" +
               now + "</updated><sequence_id>" + std::to_string(sequence) +
               "</sequence_id><author><name>bob</name><email>bob@example.test</email></author>"
               "<link rel=\"enclosure\" href=\"https://files.example.test/pkgs/" +
               id + "\"/><link rel=\"package\" href=\"drex://xfer@files.example.test/pkgs/" + id +
               "/?auth=no&amp;token=T-" + id + "\"/></entry>";
    return out + "</feed>";
}

}  // namespace drivetest
