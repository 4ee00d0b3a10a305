-- Access ends with the account. A blocked account, or one that no longer exists (its access
-- token may still be unexpired), reaches none of its rows, shares or files, cannot remove itself
-- to escape the block, and its public links are no longer served.

-- True only while the caller's account exists and is not blocked (banned in Auth). Every policy
-- on the caller's own data and sync_push check it, so a block or a removal takes effect at once,
-- not only when the caller's last access token runs out.
create or replace function public.caller_not_blocked() returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select exists (select 1 from auth.users u
                 where u.id = auth.uid() and (u.banned_until is null or u.banned_until <= now()))
$$;

-- Removes the caller's account and, through the owner references, every row it owns, and the
-- account's stored files. A blocked account cannot remove itself (and so cannot come back under
-- the same address with a fresh account).
create or replace function public.delete_my_account()
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
begin
  if v_uid is null then
    raise exception 'delete_my_account needs a signed-in user' using errcode = '42501';
  end if;
  if not public.caller_not_blocked() then
    raise exception 'this account is blocked' using errcode = '42501';
  end if;
  delete from public.note_shares where user_id = v_uid;
  delete from public.attachments where user_id = v_uid;
  delete from public.notes where user_id = v_uid;
  delete from public.tags where user_id = v_uid;
  delete from public.notebooks where user_id = v_uid;
  delete from public.saved_searches where user_id = v_uid;
  if to_regclass('storage.objects') is not null then
    begin
      delete from storage.objects
       where bucket_id = 'attachments' and (storage.foldername(name))[1] = v_uid::text;
    exception when insufficient_privilege or raise_exception then
      -- Hosted Storage may refuse deletes that do not come through its API. The client removes
      -- the files through Storage before calling this; whatever is left can no longer be read,
      -- because no token of a removed account passes the bucket's policies.
      raise notice 'stored files of % are left for Storage to remove', v_uid;
    end;
  end if;
  delete from auth.users where id = v_uid;
end;
$$;

-- A shared note as the public view needs it; nothing when the token is unknown, the note is
-- deleted or in the trash, or its owner is blocked.
create or replace function public.get_shared_note(p_token text)
returns table (title text, content text, modified_at timestamptz)
language sql
stable
security definer
set search_path = ''
as $$
  select n.title, n.content, n.modified_at
  from public.note_shares s
  join public.notes n on n.id = s.note_id and n.user_id = s.user_id
  join auth.users u on u.id = s.user_id
  where s.token = p_token and not n.deleted and n.trashed_at is null
    and (u.banned_until is null or u.banned_until <= now())
$$;
