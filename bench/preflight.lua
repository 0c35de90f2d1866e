-- wrk script: the CORS preflight the browser sends before each POST from the web app.
wrk.method = "OPTIONS"
wrk.headers["Origin"] = "https://app.tarnwick.com"
wrk.headers["Access-Control-Request-Method"] = "POST"
wrk.headers["Access-Control-Request-Headers"] = "content-type"
