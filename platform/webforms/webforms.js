/* The browser side of the web forms: sends the events of the controls that ask for them
   (data-wf="click:f keypress:a": f a full post of the page, a an asynchronous post) and
   applies the answers. No framework; ASCII only. */
(function () {
  "use strict";
  var form = null;
  var posting = false;
  var queue = Promise.resolve();

  function kindsOf(element) {
    var kinds = {};
    (element.getAttribute("data-wf") || "").split(" ").forEach(function (item) {
      var parts = item.split(":");
      if (parts.length === 2) kinds[parts[0]] = parts[1];
    });
    return kinds;
  }

  function controlFor(target, kind) {
    for (var element = target; element && element !== form; element = element.parentElement) {
      if (element.hasAttribute && element.hasAttribute("data-wf") && kindsOf(element)[kind]) return element;
    }
    return null;
  }

  function values() {
    var result = {};
    Array.prototype.forEach.call(form.elements, function (input) {
      if (!input.name || input.name.indexOf("wf_") === 0 || input.disabled) return;
      if (input.type === "checkbox") result[input.name] = input.checked ? "1" : "0";
      else result[input.name] = input.value;
    });
    return result;
  }

  /* A full post leaves after the answers of the asynchronous events before it, so that it
     carries the page number and the values those answers set. */
  function fullPost(control, kind, params) {
    if (posting) return;
    posting = true;
    queue.then(function () {
      form.elements.wf_event.value = control ? control.id : "";
      form.elements.wf_kind.value = kind || "";
      var holder = document.getElementById("wf_params");
      holder.innerHTML = "";
      Object.keys(params || {}).forEach(function (name) {
        var input = document.createElement("input");
        input.type = "hidden";
        input.name = "wf_p_" + name;
        input.value = params[name];
        holder.appendChild(input);
      });
      form.submit();
    });
  }

  function replaceControl(id, html) {
    var old = document.getElementById(id);
    if (!old) return;
    var active = document.activeElement;
    var focused = active && (active === old || old.contains(active)) ? active.id || active.name : null;
    var start = focused && active.selectionStart, end = focused && active.selectionEnd;
    var holder = document.createElement("div");
    holder.innerHTML = html;
    var fresh = holder.firstElementChild;
    /* The field being typed in keeps what the user has typed since the event was sent. */
    if (active === old && old.tagName === "INPUT" && old.type === "text" && fresh.tagName === "INPUT") fresh.value = old.value;
    old.parentNode.replaceChild(fresh, old);
    if (focused) {
      var again = document.getElementById(focused) || form.elements[focused];
      if (again && again.focus) {
        again.focus();
        try { again.setSelectionRange(start, end); } catch (e) { /* not a text field */ }
      }
    }
    scrollGrids(fresh);
  }

  function applyEffects(answer) {
    (answer.alerts || []).forEach(function (text) { window.alert(text); });
    if (answer.window) window.open(answer.window.url, answer.window.name, answer.window.features);
    if (answer.download) window.location.href = answer.download;
    if (answer.focus) {
      var element = document.getElementById(answer.focus);
      if (element && element.focus) element.focus();
    }
  }

  /* Once an answer said the page is to be drawn anew, the events queued behind it belong to
     a page that is going away: they are not sent. */
  var reloading = false;
  var pending = 0;
  function setPending(change) {
    pending += change;
    form.setAttribute("data-wf-pending", String(pending));
  }

  function asyncPost(control, kind, params) {
    setPending(1);
    queue = queue.then(function () {
      /* The values are taken when the event leaves, after the answers of the events before
         it: a value the server set in one of them is not overwritten by an older one.
         A control that an earlier answer hid or replaced by one without this event (a list
         closed while it had the focus sends its exit) no longer sends it. */
      var current = document.getElementById(control.id);
      if (reloading || !current || !kindsOf(current)[kind]) return;
      var event = {
        session: form.elements.wf_session.value,
        form: parseInt(form.elements.wf_form.value, 10),
        control: control.id, kind: kind, params: params || {}, values: values()
      };
      return fetch(form.getAttribute("action") + "/async", {
        method: "POST", credentials: "same-origin",
        headers: { "Content-Type": "application/json; charset=utf-8" },
        body: JSON.stringify(event)
      }).then(function (response) {
        if (!response.ok) throw new Error(response.status + " " + response.statusText);
        return response.json();
      }).then(function (answer) {
        if (answer.ended) { reloading = true; fullPost(null, "", {}); return; }
        (answer.controls || []).forEach(function (c) { replaceControl(c.id, c.html); });
        if (answer.form) form.elements.wf_form.value = String(answer.form);
        applyEffects(answer);
        if (answer.reload) { reloading = true; fullPost(null, "", {}); }
      }).catch(function (error) { window.alert(error.message); });
    }).then(function () { setPending(-1); });
  }

  function send(control, kind, params) {
    if (posting) return;
    if (kindsOf(control)[kind] === "a") asyncPost(control, kind, params);
    else fullPost(control, kind, params);
  }

  function onClick(e) {
    var tab = e.target.closest && e.target.closest("[data-wf-tab]");
    if (tab) { showTab(tab); return; }
    var grid = controlFor(e.target, "rowclick");
    if (grid) {
      var cell = e.target.closest("td[data-c]");
      var row = cell && cell.parentElement;
      if (row && row.hasAttribute("data-r") && row.classList.contains("wf-click") && !posting) {
        selectRow(grid, row);
        send(grid, "rowclick", { row: row.getAttribute("data-r"), col: cell.getAttribute("data-c"),
                                 key: row.getAttribute("data-k") || "" });
      }
      return;
    }
    var control = controlFor(e.target, "click");
    if (!control) return;
    if (control.tagName === "A") e.preventDefault();
    /* A check box's label forwards its click to the box: send once, for the box. */
    if (control.querySelector && control.querySelector("input[type=checkbox]") && e.target.tagName !== "INPUT") return;
    send(control, "click", {});
  }

  function onKey(kind) {
    return function (e) {
      var control = controlFor(e.target, kind);
      if (!control) return;
      if (kind === "keypress" && (e.which || e.keyCode) === 13) e.preventDefault();
      var params = { which: String(e.which || e.keyCode || 0) };
      /* A key down is sent once the key has done its work, so that the values sent hold
         the character just typed. */
      if (kind === "keydown") {
        setPending(1);
        window.setTimeout(function () { setPending(-1); send(control, kind, params); }, 0);
      } else {
        send(control, kind, params);
      }
    };
  }

  function onSimple(kind) {
    return function (e) {
      var control = controlFor(e.target, kind);
      if (control) send(control, kind, {});
    };
  }

  /* The clicked row is the grid's selected and current row (the server marks the same row
     when it draws the grid, and does not send the grid again for it). */
  function selectRow(grid, row) {
    ["data-sel", "data-current"].forEach(function (mark) {
      Array.prototype.forEach.call(grid.querySelectorAll("tr[" + mark + "]"), function (r) { r.removeAttribute(mark); });
      row.setAttribute(mark, "1");
    });
  }

  /* Shows the tab's page, highlights the tab, and keeps the choice in the control's field,
     which every event posts. */
  function showTab(tab) {
    var tabs = tab.closest("[data-wf-tabs]");
    var index = parseInt(tab.getAttribute("data-wf-tab"), 10);
    Array.prototype.forEach.call(tabs.querySelectorAll(":scope > .wf-page > *"), function (page, i) {
      page.style.display = i === index ? "" : "none";
    });
    Array.prototype.forEach.call(tabs.querySelectorAll(":scope > .wf-tabs > .wf-tab"), function (t, i) {
      t.classList.toggle("wf-tab-on", i === index);
    });
    var field = tabs.querySelector(":scope > input[type=hidden]");
    if (field) field.value = String(index);
  }

  function scrollGrids(root) {
    Array.prototype.forEach.call((root || document).querySelectorAll("tr[data-current]"), function (row) {
      var frame = row.closest(".wf-frame");
      if (frame) frame.scrollTop = Math.max(0, row.offsetTop - frame.clientHeight / 2);
    });
  }

  function startTimers() {
    Array.prototype.forEach.call(document.querySelectorAll("[data-wf-timer]"), function (timer) {
      window.setTimeout(function () { send(timer, "timer", {}); }, parseInt(timer.getAttribute("data-wf-timer"), 10));
    });
  }

  document.addEventListener("DOMContentLoaded", function () {
    form = document.getElementById("wf_form");
    if (!form) return;
    /* In the history the page stands for a new start: Back and Reload never post it again. */
    var restart = form.getAttribute("data-wf-restart");
    if (restart && window.history && window.history.replaceState) window.history.replaceState(null, "", restart);
    /* How many asynchronous events are on their way (tests wait for 0). */
    setPending(0);
    form.addEventListener("click", onClick);
    form.addEventListener("keypress", onKey("keypress"));
    form.addEventListener("keydown", onKey("keydown"));
    form.addEventListener("change", onSimple("change"));
    form.addEventListener("focusin", onSimple("enter"));
    form.addEventListener("focusout", onSimple("exit"));
    var effects = document.getElementById("wf_effects");
    scrollGrids(document);
    /* Alerts of the page wait until it is drawn. */
    window.setTimeout(function () {
      if (effects) applyEffects(JSON.parse(effects.textContent));
      startTimers();
    }, 0);
  });
})();
