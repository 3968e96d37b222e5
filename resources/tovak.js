// The script the pages load from /js/tovak.js. Every page works without it;
// with it:
//  - "Copy path" puts a result's UNC path on the clipboard;
//  - a result page reached by the search form shows its own address
//    (/search?q=...) in the address bar, so Back and bookmarks work;
//  - on a search form marked data-live, the count and the first rows follow
//    the typing, through the JSON API, after a short pause; an answer that
//    arrives after a newer question was asked is dropped.
// Nothing written inline in a page calls into this file.
(function () {
  'use strict';

  function copyPath(button) {
    var path = button.getAttribute('data-path');
    var done = function () {
      button.className = 'copy done';
      button.textContent = 'Copied';
      setTimeout(function () { button.className = 'copy'; button.textContent = 'Copy path'; }, 1500);
    };
    // The clipboard API needs a secure context; on plain http a selected
    // text area and the copy command do the same.
    var fallback = function () {
      var area = document.createElement('textarea');
      area.value = path;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed'; area.style.top = '0'; area.style.left = '0'; area.style.opacity = '0';
      document.body.appendChild(area);
      area.focus();
      area.select();
      var ok = false;
      try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
      document.body.removeChild(area);
      if (ok) { done(); } else { window.prompt('Copy the path:', path); }
    };
    if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(path).then(done, fallback);
    } else {
      fallback();
    }
  }

  function wireCopyButtons() {
    var buttons = document.querySelectorAll('button.copy[data-path]');
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].addEventListener('click', function (event) {
        event.preventDefault();
        copyPath(event.currentTarget);
      });
    }
  }

  function showOwnAddress() {
    var link = document.getElementById('address');
    if (!link || !window.history || !history.replaceState) return;
    var address = link.getAttribute('href');
    if (address && location.pathname + location.search !== address) {
      history.replaceState(null, '', address);
    }
  }

  function text(tag, className, content) {
    var element = document.createElement(tag);
    if (className) element.className = className;
    if (content !== undefined) element.textContent = content;
    return element;
  }

  function wireLiveSearch(form) {
    var box = form.querySelector('input[name="mask"]');
    var out = document.getElementById(form.getAttribute('data-live'));
    if (!box || !out) return;
    var asked = 0;
    var timer = null;
    var controller = null;
    var lastQuestion = null;

    function question() {
      var mask = box.value.replace(/^\s+|\s+$/g, '');
      if (mask === '') return null;
      var field = function (name) { return form.elements[name]; };
      var params = ['q=' + encodeURIComponent(mask), 'per_page=5'];
      params.push('files=' + (field('is_files') && field('is_files').checked ? 1 : 0));
      params.push('folders=' + (field('is_folders') && field('is_folders').checked ? 1 : 0));
      if (field('is_filesfolders') && field('is_filesfolders').checked) params.push('folder_only=1');
      if (field('stations') && field('stations').value) {
        params.push('station=' + encodeURIComponent(field('stations').value));
      }
      ['size', 'modified', 'kind'].forEach(function (name) {
        if (field(name) && field(name).value) params.push(name + '=' + encodeURIComponent(field(name).value));
      });
      return '/api/search?' + params.join('&');
    }

    function show(answer) {
      out.textContent = '';
      if (answer.error) {
        out.appendChild(text('span', 'hint', answer.error));
        return;
      }
      out.appendChild(text('b', '', answer.count === 1 ? '1 entry found' : answer.count + ' entries found'));
      if (!answer.items || answer.items.length === 0) return;
      var list = text('ol');
      answer.items.forEach(function (item) {
        var row = text('li');
        row.appendChild(text('span', 'name', item.name === '.' ? item.folder : item.name));
        row.appendChild(text('span', 'where', ' \u2014 \\\\' + item.station + '\\' + item.folder));
        list.appendChild(row);
      });
      out.appendChild(list);
    }

    function ask() {
      var url = question();
      if (url === lastQuestion) return;
      lastQuestion = url;
      var mine = ++asked;
      if (controller) controller.abort();
      if (url === null) {
        out.textContent = '';
        out.removeAttribute('data-count');
        return;
      }
      controller = window.AbortController ? new AbortController() : null;
      out.setAttribute('aria-busy', 'true');
      fetch(url, { headers: { Accept: 'application/json' }, signal: controller ? controller.signal : undefined })
        .then(function (response) { return response.json(); })
        .then(function (answer) {
          if (mine !== asked) return;  // a newer question was asked meanwhile
          out.removeAttribute('aria-busy');
          if (answer.error === undefined) out.setAttribute('data-count', String(answer.count));
          show(answer);
        })
        .catch(function () {
          if (mine === asked) out.removeAttribute('aria-busy');
        });
    }

    function later() {
      if (timer) clearTimeout(timer);
      timer = setTimeout(ask, 250);
    }
    box.addEventListener('input', later);
    form.addEventListener('change', later);
  }

  function start() {
    wireCopyButtons();
    showOwnAddress();
    var forms = document.querySelectorAll('form[data-live]');
    for (var i = 0; i < forms.length; i++) wireLiveSearch(forms[i]);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();
