#include "webapp/pages.hpp"

#include "webapp/app.hpp"
#include "webapp/views.hpp"

namespace hv::webapp {

std::string upload_page(const std::optional<std::string>& error) {
    Data context{Data::type::object};
    context.set("title", "Upload");
    context.set("error", error ? Data{*error} : Data{Data::type::bool_false});
    context.set("reports_dir", report_dir().string());
    return render("upload.html", std::move(context));
}

void send_page(httplib::Response& res, std::string html) {
    res.status = 200;
    res.set_content(std::move(html), "text/html; charset=utf-8");
}

}  // namespace hv::webapp
